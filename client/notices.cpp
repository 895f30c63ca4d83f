/*
 * notices.cpp - the process's receiver of server notices (cli_notices.h).
 * The receiver is set while no statement runs (before connecting, after
 * the last statement); atomics keep a delivery on another thread from
 * reading a half-written pointer.
 */
#include "cli_notices.h"

#include <atomic>

static std::atomic<cli_notice_fn> notice_fn{nullptr};
static std::atomic<void *> notice_context{nullptr};

void CLI_CALL cli_set_notice_receiver(cli_notice_fn fn, void *context) {
    /* The context first: a delivery that sees the new receiver sees its
     * context too. */
    notice_context.store(context);
    notice_fn.store(fn);
}

void cli_notice_deliver(const char *text) {
    cli_notice_fn fn = notice_fn.load();
    if (fn && text) fn(notice_context.load(), text);
}
