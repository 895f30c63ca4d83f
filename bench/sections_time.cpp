// sections_time.cpp - the timed sections of tarvbench's report: exports
// (1), inserts (2), the interpreter alone (3) and the cost growth (6).
// Each round runs every method once, in a rotating order, so that the
// runs of competing methods are interleaved.
#include "driver.h"

#include <cstdio>

namespace bench {

// Works in three steps: an untimed pass that checks row counts and collects each method's hash and
// size, the timed rounds, then the table and ratios. The vectors hash, bytes and times all share
// the index order of export_methods().
void bench_exports(const Options &o, const std::string &db, Report &r,
                   std::vector<Samples> *times_out) {
    auto methods = export_methods(o);
    size_t m = methods.size();
    // Verification pass (and warm-up): every method must write the bytes
    // that the native loop writes.
    std::vector<uint64_t> hash(m);
    std::vector<uint64_t> bytes(m);
    for (size_t j = 0; j < m; ++j) {
        Sink sink;
        // Opened with true because the hash is read back below; the thread timings, which need
        // only a row count, open theirs with false.
        sink.open(true);
        int64_t got = run_export(methods[j], db, sink, o.rows);
        sink.close();
        // A wrong row count fails here, before anything is timed. Wrong content with the right
        // count does not: it shows as "no" in the table and in a note after it.
        if (got != o.rows)
            fail(std::string("(") + methods[j].shown + ") exported " + std::to_string(got) +
                 " rows, not " + std::to_string(o.rows));
        hash[j] = sink.hash;
        bytes[j] = sink.bytes;
    }
    std::vector<Samples> times(m);
    for (int run = 0; run < o.runs; ++run) {
        for (size_t step = 0; step < m; ++step) {
            // Shifts the starting method by one each round: with 7 methods, round 2 runs 2, 3, 4,
            // 5, 6, 0, 1. Each method still runs once a round, so sample number run belongs to the
            // same round in every times[j], which the paired ratios depend on.
            size_t j = (step + static_cast<size_t>(run)) % m;
            times[j].v.push_back(time_export(methods[j], db, o.rows));
        }
        std::fprintf(stderr, "  exports: round %d of %d\n", run + 1, o.runs);
    }
    r.md << "## 1. Export every row as tab-delimited text (" << o.rows << " rows)\n\n";
    r.md << "| | method | median time (s) | rows/s | ratio to (a) | output = (a) |\n";
    r.md << "|---|---|---:|---:|---:|---|\n";
    for (size_t j = 0; j < m; ++j) {
        double t = times[j].med();
        // Rows per second come from the median, while the ratio pairs the samples of the two
        // methods, so it need not equal the quotient of the two medians shown. Method 0 is the
        // reference for ratio and content alike, so (a) must stay first in export_methods().
        r.md << "| (" << methods[j].shown << ") | " << methods[j].label << " | "
             << with_spread("%.3f", times[j]) << " | " << fmt("%.0f", o.rows / t) << " | "
             << fmt("%.2f", paired(times[j], times[0])) << " | "
             << (hash[j] == hash[0] && bytes[j] == bytes[0] ? "yes" : "**no**") << " |\n";
    }
    r.md << "\n";
    size_t a = method_index(methods, "a"), a2 = method_index(methods, "a2"),
           b = method_index(methods, "b"), c = method_index(methods, "c"),
           d = method_index(methods, "d"), e = method_index(methods, "e"),
           f = method_index(methods, "f");
    for (size_t j : {a2, b, f})
        r.info(std::string("export: (") + methods[j].shown + ") " + methods[j].label + " / (a)",
               paired(times[j], times[a]));
    // With true the figure is an upper limit: if (a) takes 2.0 s, 1.15 allows (c) about 2.3 s.
    r.bound("export: (c) tarvquerytomem / (a) native", paired(times[c], times[a]), 1.15, true);
    r.bound("export: (d) CLIP DATA / (a) native", paired(times[d], times[a]), 1.25, true);
    r.bound("export: (e) FETCH INTO / (a) native", paired(times[e], times[a]), 1.4, true);
    // With false the limit is a lower one: ODBC has to take at least twice the time of (c), so a
    // larger ratio is the better result here.
    r.bound("export: (f) ODBC / (c) tarvquerytomem", paired(times[f], times[c]), 2, false);
    r.info("export: (c) tarvquerytomem / (a′) native without mutex", paired(times[c], times[a2]));
    r.info("export: (e) FETCH INTO / (a′) native without mutex", paired(times[e], times[a2]));
    // Size and hash are both compared, so output of equal length but different content is reported
    // too.
    for (size_t j = 0; j < m; ++j)
        if (hash[j] != hash[0] || bytes[j] != bytes[0])
            r.md << "(" << methods[j].shown << ") wrote " << bytes[j] << " bytes against "
                 << bytes[0] << " of (a), with different content.\n\n";
    if (times_out) *times_out = times;
}

// ---- inserts -----------------------------------------------------------------

void bench_inserts(const Options &o, Report &r) {
    // All rows are built before the first round, so generating them is in no method's time. The
    // texts are derived from the same rows, which lets one expected table serve typed and text
    // methods alike. Row numbers start at 1, so rows[0] holds row 1.
    std::vector<Row> rows(static_cast<size_t>(o.rows));
    std::vector<TextRow> texts(rows.size());
    for (size_t j = 0; j < rows.size(); ++j) {
        make_row(static_cast<int64_t>(j + 1), &rows[j]);
        make_text_row(rows[j], &texts[j]);
    }
    std::string db = o.data + "/insert.db";
    // run returns the number of rows inserted and writes its own time through the pointer, which
    // keeps creating the database and checking the table out of the measurement. The lambdas refer
    // to db, rows and texts, so those must outlive this list.
    struct Method {
        const char *label;
        std::function<int64_t(double *)> run;
    };
    // The order matters: entry 0 supplies the expected table and the ratio column, and the summary
    // lines at the end address entries 0 to 3 by number.
    std::vector<Method> methods = {
        {"native prepared insert, typed bindings",
         [&](double *t) { return native_insert(db, rows, t); }},
        {"PREPARE / EXECUTE USING five host variables",
         [&](double *t) { return tarv_insert(db, texts, t); }},
        {"ODBC prepared insert, bound parameters",
         [&](double *t) { return odbc_insert(db, rows, t); }},
        {"native prepared insert, the same texts bound as text (reference)",
         [&](double *t) { return native_insert_text(db, texts, t); }},
    };
    std::vector<Samples> times(methods.size());
    // Starts as true and is only ever cleared, so one differing round marks the method for the
    // whole report.
    std::vector<bool> same(methods.size(), true);
    TableSum expected;
    bool have_expected = false;
    for (int run = 0; run < o.runs; ++run) {
        for (size_t step = 0; step < methods.size(); ++step) {
            size_t j = (step + static_cast<size_t>(run)) % methods.size();
            // Every run needs an empty table, or the rows of the run before would spoil the row
            // count and the sum.
            create_empty_database(db);
            double t = 0;
            int64_t got = methods[j].run(&t);
            if (got != o.rows) fail(std::string(methods[j].label) + ": inserted " + std::to_string(got));
            TableSum sum = table_sum(db);
            // Round 0 starts its rotation at method 0, so the expected sum is set before any other
            // method is compared. Later runs of method 0 are held to that first sum as well.
            if (!have_expected && j == 0) {
                expected = sum;
                have_expected = true;
            }
            if (sum.count != o.rows) fail(std::string(methods[j].label) + ": wrong row count");
            if (have_expected && !(sum == expected)) same[j] = false;
            times[j].v.push_back(t);
        }
        std::fprintf(stderr, "  inserts: round %d of %d\n", run + 1, o.runs);
    }
    std::remove(db.c_str());
    r.md << "## 2. Insert " << o.rows << " rows in one transaction\n\n";
    r.md << "| method | median time (s) | rows/s | ratio to native | table = native's |\n";
    r.md << "|---|---:|---:|---:|---|\n";
    for (size_t j = 0; j < methods.size(); ++j) {
        double t = times[j].med();
        r.md << "| " << methods[j].label << " | " << with_spread("%.3f", times[j]) << " | "
             << fmt("%.0f", o.rows / t) << " | " << fmt("%.2f", paired(times[j], times[0])) << " | "
             << (same[j] ? "yes" : "**no**") << " |\n";
    }
    r.md << "\n";
    // The limit is taken against entry 3, which binds the same texts, so the cost of passing
    // numbers as text is not charged to EXECUTE USING. The ratio to typed bindings is given for
    // information only.
    r.bound("insert: EXECUTE USING / native with text bindings", paired(times[1], times[3]), 1.3,
            true);
    r.info("insert: EXECUTE USING / native prepared insert, typed bindings",
           paired(times[1], times[0]));
    r.info("insert: ODBC bound parameters / native prepared insert", paired(times[2], times[0]));
    r.info("insert: native with text bindings / native with typed bindings",
           paired(times[3], times[0]));
}

// ---- the interpreter alone ----------------------------------------------------

// native_row_ns: the time of one row of the native export (a), to which
// the cost of one FETCH's reading and dispatch is compared.
void bench_interpreter(const Options &o, const std::string &db, double native_row_ns, Report &r) {
    // Both loops run o.commands commands and answer the seconds taken, or a negative value for
    // failure, which must be caught before it becomes a sample.
    Samples none, fetch;
    for (int run = 0; run < o.runs; ++run) {
        double t = tarv_no_engine_commands(o.commands);
        if (t < 0) fail("START DATABASE MANAGER loop failed");
        none.v.push_back(t);
        t = tarv_fetch_dispatch(db, o.commands);
        if (t < 0) fail("FETCH dispatch loop failed");
        fetch.v.push_back(t);
    }
    r.md << "## 3. The interpreter alone\n\n| measure | median |\n|---|---:|\n";
    r.md << "| commands per second, START DATABASE MANAGER through tarvexec (no engine) | "
         << fmt("%.0f", o.commands / none.med()) << " ±" << fmt("%.0f", none.spread()) << "% |\n";
    // The factor turns seconds per loop into nanoseconds per command: 0.5 s for 1,000,000 commands
    // is 500 ns.
    r.md << "| one FETCH read and dispatched (cursor looked up, not found, no engine), ns | "
         << with_spread("%.0f", fetch, 1e9 / static_cast<double>(o.commands)) << " |\n\n";
    // The same conversion, divided by the native row time: 500 ns against 250 ns gives 2.
    // native_row_ns must not be zero.
    r.info("interpreter: one FETCH read and dispatched / one row of (a)",
           fetch.med() * 1e9 / static_cast<double>(o.commands) / native_row_ns);
}

// ---- cost growth ----------------------------------------------------------------

std::vector<GrowthPoint> bench_growth(const Options &o, Report &r) {
    // Kept in a local because c and e below are references into it.
    auto methods = export_methods(o);
    const ExportMethod &c = methods[method_index(methods, "c")];
    const ExportMethod &e = methods[method_index(methods, "e")];
    int64_t per_sample = *std::max_element(o.growth_rows.begin(), o.growth_rows.end());
    std::vector<Samples> cs(o.growth_rows.size()), es(o.growth_rows.size());
    std::vector<std::string> dbs;
    for (int64_t n : o.growth_rows) dbs.push_back(ensure_database(o.data, n));
    for (int run = 0; run < o.runs; ++run) {
        for (size_t j = 0; j < o.growth_rows.size(); ++j) {
            int64_t n = o.growth_rows[j];
            // Repeats small tables so that a short export is not lost in timer noise: with sizes
            // 10,000 and 1,000,000 the small one is exported 100 times per sample. The division
            // rounds down, so the time is divided by the rows really exported, n * passes. Sizes
            // must be above zero.
            int passes = static_cast<int>(std::max<int64_t>(1, per_sample / n));
            double rows = static_cast<double>(n) * passes;
            cs[j].v.push_back(time_export(c, dbs[j], n, passes) / rows * 1e9);
            es[j].v.push_back(time_export(e, dbs[j], n, passes) / rows * 1e9);
        }
        std::fprintf(stderr, "  growth: round %d of %d\n", run + 1, o.runs);
    }
    r.md << "## 6. Cost growth: time per row\n\n| rows | (c) ns/row | (c) ratio to first | (e) "
            "ns/row | (e) ratio to first |\n|---:|---:|---:|---:|---:|\n";
    std::vector<GrowthPoint> out;
    for (size_t j = 0; j < o.growth_rows.size(); ++j) {
        r.md << "| " << o.growth_rows[j] << " | " << with_spread("%.0f", cs[j]) << " | "
             << fmt("%.2f", paired(cs[j], cs[0])) << " | " << with_spread("%.0f", es[j])
             << " | " << fmt("%.2f", paired(es[j], es[0])) << " |\n";
        out.push_back({o.growth_rows[j], cs[j].med(), es[j].med()});
    }
    // Growth is judged between the last and the first entry only, so growth_rows should run from
    // small to large; sizes in between appear just in the table.
    std::string span = std::to_string(o.growth_rows.back()) + " / at " +
                       std::to_string(o.growth_rows[0]) + " rows";
    r.md << "\nSmaller tables are exported several times per sample so that every sample covers "
         << per_sample << " rows.  Flat is read as at most 20% growth.\n\n";
    // Time per row, not total time, is compared: 300 ns at the first size allows up to 360 ns at
    // the last.
    r.bound("growth: (c) time per row at " + span, paired(cs.back(), cs[0]), 1.2, true);
    r.bound("growth: (e) time per row at " + span, paired(es.back(), es[0]), 1.2, true);
    return out;
}

} // namespace bench
