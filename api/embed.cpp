/*
 * embed.cpp - the hooks of hli_embed.h.
 *
 * The watched thread's session publishes the address of its SQLCA in one
 * atomic pointer while it exists: set when the session is made on that
 * thread, cleared before it is freed.  A signal handler reads the pointer
 * and hands it to cli_interrupt, which is async-signal-safe and finds no
 * context in an SQLCA whose client library was shut down.
 */
#include "hli_embed.h"

#include <atomic>

#include "hli_client.h"
#include "../connect/hli_connection.h"
#include "hli_platform.h"

static std::atomic<SQLCA *> watched_sqlca{nullptr};
static std::atomic<uint32_t> watched_thread{0};
static std::atomic<int> watching{0};

void hli_embed_watch_thread(void) {
    watched_thread.store(hli_thread_id());
    watching.store(1);
    hli_session *s = hli_session_find();
    watched_sqlca.store(s ? &s->sqlca : nullptr);
}

void hli_embed_session_made(hli_session *session) {
    if (watching.load() && watched_thread.load() == session->thread_id)
        watched_sqlca.store(&session->sqlca);
}

void hli_embed_session_gone(hli_session *session) {
    SQLCA *mine = &session->sqlca;
    watched_sqlca.compare_exchange_strong(mine, nullptr);
}

int32_t hli_embed_interrupt(int32_t on) {
    SQLCA *ca = watched_sqlca.load();
    if (!ca) return HLI_NOT_CONNECTED;
    return hli_client_interrupt(ca, on) == 0 ? HLI_OK : HLI_NOT_CONNECTED;
}

int32_t hli_embed_connections(void (*fn)(void *context, const char *name, int is_current),
                              void *context) {
    hli_session *s = hli_session_find();
    if (!s) return 0;
    int32_t n = 0;
    for (hli_link *l = s->connections.first; l; l = l->next, n++) {
        hli_connection *c = (hli_connection *)l;
        if (fn) fn(context, c->name, c == s->current);
    }
    return n;
}

int32_t hli_embed_rows_changed(void) {
    hli_session *s = hli_session_find();
    return s ? s->sqlca.sqlerrd[2] : 0;
}

int32_t hli_embed_lexical_rules(void) {
    hli_session *s = hli_session_find();
    if (!s || !s->client_started || !s->current) return HLI_NOT_CONNECTED;
    int32_t rules = hli_client_lexical_rules(s);
    return rules >= 0 ? rules : HLI_NOT_CONNECTED;
}

void hli_embed_notices(void(TARV_CALL *fn)(void *context, const char *text), void *context) {
    hli_client_set_notices(fn, context);
}
