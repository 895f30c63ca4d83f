// tarv.cpp - the library's side of every benchmark: query to memory, CLIP,
// FETCH INTO host variables, EXECUTE USING, and the interpreter alone.
//
// The host here keeps six named variables (k, r, s, n, ni, i) per thread and
// answers the library's GET and SET callbacks from them, as an application
// with its own variables would.
#include "bench.h"

#include "api/hli_session.h"
#include "command/hli_interp.h"
#include "retrieve/hli_clip.h"
#include "tarvcalt.h"

#include <cstdio>
#include <cstring>

namespace bench {

// ---- the host's variables ---------------------------------------------------

struct Var {
    // Room for 63 bytes and the terminating NUL; set_var cuts longer values to fit.
    char text[64];
    int32_t length;
    int32_t indicator;
};

struct Host {
    Var k, r, s, n, ni, i;
    const TextRow *row = nullptr; // what GET answers during an insert
};

// The callbacks receive no context pointer, so they find their variables here. One instance per
// thread keeps concurrent fetches apart.
static thread_local Host t_host;

// The first letter selects the variable and the following characters are then checked, so "n" and
// "ni" are told apart and "nx" or an empty name gives nullptr.
static Var *find_var(Host &h, const char *name) {
    switch (name[0]) {
    case 'k': return name[1] ? nullptr : &h.k;
    case 'r': return name[1] ? nullptr : &h.r;
    case 's': return name[1] ? nullptr : &h.s;
    case 'n': return name[1] == 0 ? &h.n : (name[1] == 'i' && !name[2]) ? &h.ni : nullptr;
    case 'i': return name[1] ? nullptr : &h.i;
    default: return nullptr;
    }
}

static int32_t TARV_CALL set_var(const char *name, int32_t indicator, const char *value,
                                 int32_t length) {
    Var *v = find_var(t_host, name);
    if (!v) return -1;
    // Leaves a byte for the terminator: a value of 64 bytes is stored as its first 63, and the
    // stored length says 63 too.
    if (length >= static_cast<int32_t>(sizeof v->text)) length = sizeof v->text - 1;
    std::memcpy(v->text, value, static_cast<size_t>(length));
    v->text[length] = '\0';
    v->length = length;
    v->indicator = indicator;
    return 0;
}

// Hands out pointers into the current TextRow instead of copies, so that row must outlive the
// command that asks. With no row set, as outside an insert, every name is refused.
static int32_t TARV_CALL get_var(const char *name, int16_t *indicator, const char **value,
                                 int32_t *length) {
    const TextRow *row = t_host.row;
    if (!row) return -1;
    switch (name[0]) {
    case 'k': *value = row->k; *length = row->k_len; return 0;
    case 'r': *value = row->r; *length = row->r_len; return 0;
    case 's': *value = row->s; *length = row->s_len; return 0;
    case 'n':
        // The indicator is written only for a null; in the other cases the caller's value stays.
        // The text and length are set either way.
        if (row->n_null) *indicator = -1;
        *value = row->n;
        *length = row->n_len;
        return 0;
    case 'i': *value = row->i; *length = row->i_len; return 0;
    default: return -1;
    }
}

// ---- commands ---------------------------------------------------------------

static bool run(const char *command, int32_t *result = nullptr) {
    // Only negative codes are failures. HLI_NOTFOUND therefore returns true, and a caller that
    // needs to see it passes result, which is filled in on failure as well.
    int32_t rc = tarvexec(command);
    if (result) *result = rc;
    if (rc < 0) {
        char text[512];
        tarvlasterror(text, sizeof text);
        std::fprintf(stderr, "tarv: %.60s: %d %s\n", command, rc, text);
        return false;
    }
    return true;
}

static bool connect(const std::string &db) {
    tarvregisterfuncs(set_var, get_var);
    // SQLite has no users; the words are required by the command and unused.
    std::string command = "START USING DATABASE 'sqlite:" + db + "' USER bench IDENTIFIED BY unused";
    return run(command.c_str());
}

static void disconnect() { run("STOP USING DATABASE"); }

static bool open_select() {
    std::string prepare = std::string("PREPARE s1 FROM ") + kSelectAll;
    // Each command depends on the one before it, so the chain stops at the first failure.
    return run(prepare.c_str()) && run("DECLARE k1 CURSOR FOR s1") && run("OPEN k1");
}

// Undoes open_select in reverse, the cursor before its statement. The results are ignored so that
// every step is attempted.
static void close_select() {
    run("CLOSE k1");
    run("DROP STATEMENT s1");
    run("COMMIT");
}

// Counts line feeds: "a", CR LF, "b", CR LF gives 2. When p reaches end, memchr searches zero
// bytes and returns null, which ends the loop.
static int64_t count_rows(const char *p, size_t n) {
    int64_t rows = 0;
    const char *end = p + n;
    while ((p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
        ++rows;
        ++p;
    }
    return rows;
}

// ---- (c) query to memory ------------------------------------------------------

int64_t tarv_qtm_export(const std::string &db, Sink &sink, int32_t buffer_size) {
    if (!connect(db)) return -1;
    int64_t rows = -1;
    if (open_select()) {
        std::vector<char> buffer(static_cast<size_t>(buffer_size));
        rows = 0;
        for (;;) {
            int32_t rc = tarvquerytomem("k1", buffer.data(), buffer_size, 1, 0);
            // Both accepted codes deliver a page. HLI_BUFFER_FULL asks for another round, and
            // HLI_OK leaves the loop after its text has been put to the sink.
            if (rc != HLI_OK && rc != HLI_BUFFER_FULL) {
                run("FETCH k1"); // for the message
                std::fprintf(stderr, "tarv: query to memory: %d\n", rc);
                rows = -1;
                break;
            }
            size_t n = std::strlen(buffer.data());
            if (rc == HLI_BUFFER_FULL && n == 0) {
                std::fprintf(stderr, "tarv: query to memory: a row larger than the buffer\n");
                rows = -1;
                break;
            }
            sink.put(buffer.data(), n);
            rows += count_rows(buffer.data(), n);
            if (rc == HLI_OK) break;
        }
        close_select();
    }
    disconnect();
    return rows;
}

// ---- (d) CLIP -------------------------------------------------------------------

struct ClipTarget {
    Sink *sink;
    int64_t rows;
};

// Blocks of every kind are treated alike: their text goes to the sink and their line feeds add to
// the row count, which accumulates over the calls of one CLIP command.
static int32_t clip_receiver(void *context, hli_clip_block, const char *text, int32_t length) {
    ClipTarget *target = static_cast<ClipTarget *>(context);
    target->sink->put(text, static_cast<size_t>(length));
    target->rows += count_rows(text, static_cast<size_t>(length));
    return 0;
}

int64_t tarv_clip_export(const std::string &db, Sink &sink) {
    if (!connect(db)) return -1;
    int64_t rows = -1;
    if (open_select()) {
        ClipTarget target{&sink, 0};
        hli_clip_set_receiver(clip_receiver, &target);
        // The count is taken over only when the whole command succeeded, so a partial export
        // reports -1.
        if (run("CLIP DATA k1")) rows = target.rows;
        // target lives on this stack frame, so the receiver must be removed before the frame's
        // block ends.
        hli_clip_set_receiver(nullptr, nullptr);
        close_select();
    }
    disconnect();
    return rows;
}

// ---- (e) FETCH INTO ---------------------------------------------------------------

int64_t tarv_fetch_export(const std::string &db, Sink &sink) {
    if (!connect(db)) return -1;
    int64_t rows = -1;
    if (open_select()) {
        static thread_local char out[64 * 1024];
        size_t used = 0;
        rows = 0;
        Host &h = t_host;
        // set_var fills these same variables during each FETCH on this thread, so the pointers
        // hold for the whole loop. Their order is the column order of the output.
        const Var *vars[5] = {&h.k, &h.r, &h.s, &h.n, &h.i};
        for (;;) {
            int32_t rc;
            if (!run("FETCH k1 INTO :k, :r, :s, :n:ni, :i", &rc)) {
                rows = -1;
                break;
            }
            if (rc == HLI_NOTFOUND) break;
            // Reserves the largest possible row before writing it: 5 * 64 + 2 = 322 bytes, against
            // at most 5 * 63 of text, 4 tabs, CR and LF, 321 in all. The buffer is flushed once
            // used exceeds 65214.
            if (used + 5 * sizeof(Var::text) + 2 > sizeof out) {
                sink.put(out, used);
                used = 0;
            }
            for (int c = 0; c < 5; ++c) {
                const Var *v = vars[c];
                // A negative indicator marks a null, which becomes an empty field; its separator
                // is still written.
                if (v->indicator >= 0) {
                    std::memcpy(out + used, v->text, static_cast<size_t>(v->length));
                    used += static_cast<size_t>(v->length);
                }
                out[used++] = c < 4 ? '\t' : '\r';
            }
            out[used++] = '\n';
            ++rows;
        }
        // The rows gathered since the last flush are still in the buffer.
        if (used) sink.put(out, used);
        close_select();
    }
    disconnect();
    return rows;
}

// ---- EXECUTE USING ------------------------------------------------------------------

int64_t tarv_insert(const std::string &db, const std::vector<TextRow> &rows, double *seconds) {
    if (!connect(db)) return -1;
    // Timing starts after the connect and ends before the disconnect, so it covers the prepare,
    // the inserts, the commit and the drop.
    double t0 = now_seconds();
    int64_t done = -1;
    std::string prepare = std::string("PREPARE s2 FROM ") + kInsertSql;
    if (run(prepare.c_str())) {
        done = 0;
        for (const TextRow &row : rows) {
            // get_var answers from this pointer, so it has to be set before EXECUTE runs.
            t_host.row = &row;
            if (!run("EXECUTE s2 USING :k, :r, :s, :n, :i")) {
                done = -1;
                break;
            }
            ++done;
        }
        // Later GET callbacks are refused again instead of reading a row that the caller may have
        // freed.
        t_host.row = nullptr;
        // A failed commit turns the count into -1; after a failed row no commit is attempted.
        if (done >= 0 && !run("COMMIT")) done = -1;
        run("DROP STATEMENT s2");
    }
    *seconds = now_seconds() - t0;
    disconnect();
    return done;
}

// ---- the interpreter alone --------------------------------------------------------------

double tarv_no_engine_commands(int64_t count) {
    tarvregisterfuncs(set_var, get_var);
    double t0 = now_seconds();
    int32_t bad = 0;
    // OR-ing the codes keeps any nonzero answer without a branch in the timed loop.
    for (int64_t j = 0; j < count; ++j) bad |= tarvexec("START DATABASE MANAGER");
    double t = now_seconds() - t0;
    if (bad) std::fprintf(stderr, "tarv: START DATABASE MANAGER failed\n");
    return bad ? -1 : t;
}

double tarv_fetch_dispatch(const std::string &db, int64_t count) {
    if (!connect(db)) return -1;
    hli_session *session = nullptr;
    if (hli_session_get(&session) != HLI_OK) return -1;
    // A cursor name that the connection does not have: the command is read,
    // FETCH's handler runs and looks the cursor up, and no engine is called.
    double t0 = now_seconds();
    // The XOR below is zero exactly when the answer is HLI_NO_CURSOR, so this stays zero only if
    // every call gave that code.
    int32_t unexpected = 0;
    for (int64_t j = 0; j < count; ++j)
        unexpected |= hli_interpret(session, "FETCH RELATIVE  1 k9") ^ HLI_NO_CURSOR;
    // Read before the disconnect, so that closing the database is not part of the measurement.
    double t = now_seconds() - t0;
    disconnect();
    if (unexpected) std::fprintf(stderr, "tarv: FETCH of no cursor did not answer %d\n", HLI_NO_CURSOR);
    return unexpected ? -1 : t;
}

} // namespace bench
