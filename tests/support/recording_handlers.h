/*
 * recording_handlers.h - command handlers that record their calls, for
 * the seam tests (tests/seam/), which link the interface without its own
 * handlers.  Include this header in exactly one source file of a seam
 * test: it defines every hli_do_ handler.
 *
 * Each call is recorded on the calling thread as a line such as
 *   "connect(NULL,u,p,c1)"   text arguments as given, NULL for none
 *   "fetch(k1,1,3)"          integers in decimal
 *   "commit()"
 * together with the rest of the command that the scanner still holds
 * (what a handler that reads its own operands would see).  A handler
 * returns tarv_test::handlers().result, or runs handlers().action when
 * one is set (to release the session, run a nested command, ...).
 */
#ifndef TARV_TEST_RECORDING_HANDLERS_H
#define TARV_TEST_RECORDING_HANDLERS_H

#include <functional>
#include <string>
#include <vector>

#include "command/hli_scan.h"
#include "connect/hli_connection.h"
#include "cursor/hli_cursors.h"
#include "cursor/hli_statements.h"
#include "retrieve/hli_clip.h"

namespace tarv_test {

struct handler_call {
    std::string text;  /* "name(arg,...)" */
    std::string rest;  /* the command from the scanner's token on */
    hli_session *session;
};

struct handler_recorder {
    std::vector<handler_call> calls;
    int32_t result = 0;
    /* When set, run in place of returning `result`. */
    std::function<int32_t(hli_session *, const handler_call &)> action;

    void reset() {
        calls.clear();
        result = 0;
        action = nullptr;
    }
    /* The recorded call texts, in order. */
    std::vector<std::string> texts() const {
        std::vector<std::string> t;
        for (auto &c : calls) t.push_back(c.text);
        return t;
    }
};

inline handler_recorder &handlers() {
    static thread_local handler_recorder r;
    return r;
}

inline std::string arg(const char *s) { return s ? std::string(s) : std::string("NULL"); }
inline std::string arg(int32_t v) { return std::to_string(v); }

template <typename... Args>
std::string join(Args... args) {
    std::string out;
    bool first = true;
    ((out += (first ? "" : ",") + arg(args), first = false), ...);
    return out;
}

template <typename... Args>
int32_t record(hli_session *s, const char *name, Args... args) {
    handler_call c{std::string(name) + "(" + join(args...) + ")",
                   s->token_start ? std::string(s->token_start) : std::string("<reset>"), s};
    handler_recorder &r = handlers();
    r.calls.push_back(c);
    return r.action ? r.action(s, c) : r.result;
}

} /* namespace tarv_test */

int32_t hli_do_connect(hli_session *s, const char *database, const char *user,
                       const char *password, const char *name) {
    return tarv_test::record(s, "connect", database, user, password, name);
}
int32_t hli_do_connect_text(hli_session *s, const char *params) {
    return tarv_test::record(s, "connect_text", params);
}
int32_t hli_do_start_database(hli_session *s, const char *params) {
    return tarv_test::record(s, "start_database", params);
}
int32_t hli_do_stop_database(hli_session *s, const char *params) {
    return tarv_test::record(s, "stop_database", params);
}
int32_t hli_do_disconnect(hli_session *s, const char *name) {
    return tarv_test::record(s, "disconnect", name);
}
int32_t hli_do_set_connection(hli_session *s, const char *name) {
    return tarv_test::record(s, "set_connection", name);
}
int32_t hli_do_commit(hli_session *s) { return tarv_test::record(s, "commit"); }
int32_t hli_do_rollback(hli_session *s) { return tarv_test::record(s, "rollback"); }
int32_t hli_do_prepare(hli_session *s, const char *name) {
    return tarv_test::record(s, "prepare", name);
}
int32_t hli_do_execute(hli_session *s, const char *name, int32_t with_using) {
    return tarv_test::record(s, "execute", name, with_using);
}
int32_t hli_do_execute_immediate(hli_session *s) {
    return tarv_test::record(s, "execute_immediate");
}
int32_t hli_do_drop_statement(hli_session *s, const char *name) {
    return tarv_test::record(s, "drop_statement", name);
}
int32_t hli_do_declare(hli_session *s, const char *cursor, const char *statement) {
    return tarv_test::record(s, "declare", cursor, statement);
}
int32_t hli_do_open(hli_session *s, const char *cursor, int32_t with_using) {
    return tarv_test::record(s, "open", cursor, with_using);
}
int32_t hli_do_fetch(hli_session *s, const char *cursor, int32_t absolute, int32_t offset) {
    return tarv_test::record(s, "fetch", cursor, absolute, offset);
}
int32_t hli_do_close(hli_session *s, const char *cursor) {
    return tarv_test::record(s, "close", cursor);
}
int32_t hli_do_clip(hli_session *s, const char *cursor, int32_t with_rows,
                    int32_t with_names) {
    return tarv_test::record(s, "clip", cursor, with_rows, with_names);
}

#endif
