// instructions.cpp - the instructions section of tarvbench's report (7):
// each method alone under valgrind's callgrind, instructions per row and
// by layer (layers.cpp), beside the figures before the hot paths were
// reworked.
//
// Instruction counts under callgrind do not depend on the machine's load,
// so they complement the timed ratios.  Each method runs alone (--profile)
// on two table sizes; the difference per row leaves out the fixed costs
// (start, connect, prepare).
#include "driver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// Instructions of one --profile run, or -1 when valgrind is not there;
// callgrind's file goes to out_file.
double instructions(const std::string &method, const std::string &db, int64_t rows,
                    const std::string &out_file) {
    // Valgrind writes its messages to stderr while popen reads only stdout, hence the 2>&1. The
    // program runs itself again with --profile, so the row count and method name must be ones that
    // profile accepts.
    std::string cmd = "valgrind --tool=callgrind --callgrind-out-file='" + out_file + "' '" +
                      self_path() + "' --profile " + method + " '" + db + "' " +
                      std::to_string(rows) + " 2>&1";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char line[512];
    double count = -1;
    // Reads on to the end of the output even after the count is found, so that the child can
    // finish writing and exit normally.
    while (std::fgets(line, sizeof line, p)) {
        const char *at = std::strstr(line, "Collected : ");
        // 12 is the length of "Collected : ", so the number is parsed from just behind it.
        if (at) count = std::atof(at + 12);
    }
    // A nonzero status covers both a shell that found no valgrind and a profile run that failed; a
    // count already read is then thrown away.
    if (::pclose(p) != 0) return -1;
    return count;
}

// Where the instructions of each row went before this library's hot paths
// were reworked: the figures of the run of 2026-12-22
// (bench-2026-12-22-193301.md), in the layers of kLayerNames.  -1: not
// given there.  For EXECUTE USING the SQLite row is the rest of its total.
struct Before {
    const char *method;
    double layers[L_COUNT];
    double total;
};
// The layer figures go by position, in the order of the L_ enum, so a change to that order must be
// made here too. For "a" the two given layers add up to the total, 4098 + 202 = 4300; insert-text
// has a total only.
const Before kBefore[] = {
    {"a", {4098, -1, -1, -1, -1, -1, -1, 202}, 4300},
    {"c", {3472, 563, 460, 318, 865, 454, 915, 45}, 7092},
    {"e", {3472, 563, 459, 1085, 1440, 464, -1, 595}, 8077},
    {"insert-text", {-1, -1, -1, -1, -1, -1, -1, -1}, 6907},
    {"insert-tarv", {6569, 334, 774, 867, 1379, 2311, -1, 290}, 12524},
};

// A null result means there are no earlier figures. layer_table relies on it to leave out the
// "before" column of such a method.
const Before *before_of(const std::string &method) {
    for (const Before &b : kBefore)
        if (method == b.method) return &b;
    return nullptr;
}

// Rounds to a whole number and groups its digits in threes: 12524 has five digits, so the comma
// falls before index 2, where three remain, giving 12,524. Negative values become a dash, which
// serves the -1 entries of kBefore but also hides a measured difference below zero.
std::string count_cell(double v) {
    if (v < 0) return "–";
    char b[32];
    long long n = std::llround(v);
    std::snprintf(b, sizeof b, "%lld", n);
    std::string digits = b, out;
    size_t lead = (n < 0) ? 1 : 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > lead && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// One table of instructions per row by layer: for each method the figure
// before (where the method has one) and now.
void layer_table(Report &r, const std::vector<std::string> &methods,
                 const std::vector<std::string> &headers,
                 const std::vector<std::vector<double>> &now) {
    r.md << "| layer |";
    for (size_t m = 0; m < methods.size(); ++m) {
        // The heading, the alignment row and the data rows make the same test, so that their
        // column counts agree.
        if (before_of(methods[m])) r.md << " " << headers[m] << " before |";
        r.md << " " << headers[m] << " now |";
    }
    r.md << "\n|---|";
    for (size_t m = 0; m < methods.size(); ++m) r.md << (before_of(methods[m]) ? "---:|---:|" : "---:|");
    r.md << "\n";
    // Runs one step past the last layer: the pass with l equal to L_COUNT writes the total row and
    // must not index the layer arrays.
    for (int l = 0; l <= L_COUNT; ++l) {
        r.md << "| " << (l < L_COUNT ? kLayerNames[l] : "total") << " |";
        for (size_t m = 0; m < methods.size(); ++m) {
            const Before *b = before_of(methods[m]);
            double v = 0;
            if (l < L_COUNT) {
                v = now[m][l];
            } else {
                // The current total is the sum of the layers, not the separately measured count
                // per row, while the earlier total is the stored figure.
                for (int k = 0; k < L_COUNT; ++k) v += now[m][k];
            }
            if (b) r.md << " " << count_cell(l < L_COUNT ? b->layers[l] : b->total) << " |";
            r.md << " " << count_cell(v) << " |";
        }
        r.md << "\n";
    }
    r.md << "\n";
}

} // namespace

void bench_instructions(const Options &o, Report &r) {
    // The size is held between 20 and 50000 rows, as callgrind runs are slow: 1000000 rows asked
    // for gives 50000 and 5000. The lower limit keeps the small size at 2 or more and the
    // difference, used as a divisor, above zero.
    int64_t big = std::max<int64_t>(20, std::min<int64_t>(50000, o.rows));
    int64_t small = big / 10;
    std::string db_big = ensure_database(o.data, big), db_small = ensure_database(o.data, small);
    // One file serves all the insert runs, because profile creates it anew and empty before each.
    std::string ins = o.data + "/callgrind-insert.db";
    // The insert flag picks the database, the subtraction of the preparation and the base of the
    // ratio. The entry insert-none has to stay last, since its figures are taken from the back of
    // the vectors below.
    struct M {
        const char *method, *label;
        bool insert;
    } methods[] = {
        {"a", "(a) native export loop", false},
        {"a2", "(a′) native export loop without mutex", false},
        {"c", "(c) tarvquerytomem", false},
        {"d", "(d) CLIP DATA", false},
        {"e", "(e) FETCH INTO", false},
        {"f", "(f) ODBC export", false},
        {"insert-native", "native prepared insert", true},
        {"insert-text", "native insert, text bindings", true},
        {"insert-tarv", "EXECUTE USING", true},
        {"insert-odbc", "ODBC insert", true},
        {"insert-none", "", true}, // preparing the rows: taken off the inserts
    };
    const size_t count = sizeof methods / sizeof methods[0];
    std::vector<double> per_row;
    std::vector<std::vector<double>> layers; // per row, by layer
    for (const M &m : methods) {
        std::string file_big = o.data + "/callgrind-" + m.method + "-big.out";
        std::string file_small = o.data + "/callgrind-" + m.method + "-small.out";
        double b = instructions(m.method, m.insert ? ins : db_big, big, file_big);
        double s = instructions(m.method, m.insert ? ins : db_small, small, file_small);
        // One missing count gives up the whole section: the report gets the notice alone, and no
        // ratio is recorded, even for methods already measured.
        if (b < 0 || s < 0) {
            r.md << "## 7. Instructions\n\nvalgrind is not available: no instruction counts.\n\n";
            return;
        }
        // Fixed costs appear in both counts and cancel out. With 50000 and 5000 rows, the
        // difference is the cost of 45000 rows and is divided by that.
        per_row.push_back((b - s) / static_cast<double>(big - small));
        double lb[L_COUNT], ls[L_COUNT];
        // If either file cannot be read, the layers of this method become 0 in the tables, while
        // its count per row, taken from valgrind's output, still stands.
        bool have = layer_costs(file_big, lb) && layer_costs(file_small, ls);
        std::vector<double> l(L_COUNT, 0);
        for (int k = 0; k < L_COUNT; ++k)
            l[k] = have ? (lb[k] - ls[k]) / static_cast<double>(big - small) : 0;
        layers.push_back(l);
        std::remove(file_big.c_str());
        std::remove(file_small.c_str());
        std::fprintf(stderr, "  instructions: %s done\n", m.method);
    }
    // Takes the figures of insert-none out of both vectors, so that positions in per_row and
    // layers match the other entries of methods.
    double prepare = per_row.back();
    std::vector<double> prepare_layers = layers.back();
    per_row.pop_back();
    layers.pop_back();
    for (size_t j = 0; j < per_row.size(); ++j) {
        if (!methods[j].insert) continue;
        // profile generates both forms of the rows for every insert method, whichever it binds, so
        // the same preparation cost is taken off each, in the total and layer by layer.
        per_row[j] -= prepare;
        for (int k = 0; k < L_COUNT; ++k) layers[j][k] -= prepare_layers[k];
    }
    std::remove(ins.c_str());
    auto at = [&](const char *id) {
        // Stops before the last entry, insert-none, whose figures were removed: an index returned
        // here is valid in per_row and layers.
        for (size_t j = 0; j + 1 < count; ++j)
            if (std::strcmp(methods[j].method, id) == 0) return j;
        fail(std::string("no method ") + id);
    };
    size_t a = at("a"), a2 = at("a2"), c = at("c"), d = at("d"), e = at("e"), f = at("f"),
           native = at("insert-native"), text = at("insert-text"), tarv = at("insert-tarv");
    r.md << "## 7. Instructions per row (callgrind; independent of the machine's load)\n\n"
         << "Each method alone on " << big << " and " << small
         << " rows; the difference per row (for the inserts, less the preparation of the rows).\n\n"
         << "| method | instructions per row | ratio |\n"
         << "|---|---:|---|\n";
    for (size_t j = 0; j < per_row.size(); ++j) {
        // Inserts are compared with the native prepared insert and exports with (a), so these two
        // rows show 1.00.
        double base = methods[j].insert ? per_row[native] : per_row[a];
        r.md << "| " << methods[j].label << " | " << fmt("%.0f", per_row[j]) << " | "
             << fmt("%.2f", per_row[j] / base) << (methods[j].insert ? " of native insert" : " of (a)")
             << " |\n";
    }
    r.md << "\n### Instructions per row by layer, before the hot paths were reworked "
            "(run of 2026-12-22) and now\n\n"
         << "What a layer spends in the C library (memcpy, strlen, malloc) is counted to it; "
            "\"host\" is the benchmark's own side: its loop and output for (a), the host's "
            "callbacks for the others.  (a′) is (a) on a connection opened with "
            "SQLITE_OPEN_NOMUTEX, as the library opens its own.\n\n";
    // Names, headings and figures are matched by position. The names must be spelt as in kBefore,
    // since they decide which columns get earlier figures.
    layer_table(r, {"a", "a2", "c", "d", "e"}, {"(a)", "(a′)", "(c)", "(d)", "(e)"},
                {layers[a], layers[a2], layers[c], layers[d], layers[e]});
    layer_table(r, {"insert-text", "insert-tarv"},
                {"native insert, text bindings", "EXECUTE USING"}, {layers[text], layers[tarv]});
    r.md << "The rows before for EXECUTE USING are those of that run; its SQLite row is the "
            "rest of its total.\n\n";
    // The only ratio here with a target, at most 1.15; those that follow are recorded without a
    // verdict.
    r.bound("instructions: (c) tarvquerytomem / (a) native", per_row[c] / per_row[a], 1.15, true);
    r.info("instructions: (d) CLIP DATA / (a) native", per_row[d] / per_row[a]);
    r.info("instructions: (e) FETCH INTO / (a) native", per_row[e] / per_row[a]);
    r.info("instructions: (c) tarvquerytomem / (a′) native without mutex",
           per_row[c] / per_row[a2]);
    r.info("instructions: (e) FETCH INTO / (a′) native without mutex", per_row[e] / per_row[a2]);
    r.info("instructions: (f) ODBC / (c) tarvquerytomem", per_row[f] / per_row[c]);
    r.info("instructions: EXECUTE USING / native insert with text bindings",
           per_row[tarv] / per_row[text]);
    r.info("instructions: EXECUTE USING / native prepared insert", per_row[tarv] / per_row[native]);
}

} // namespace bench
