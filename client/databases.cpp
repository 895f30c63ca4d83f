/*
 * databases.cpp - the process-wide names of started databases (DBN): a
 * small list of name, engine and database under one mutex, held only for
 * the list operation.  Names compare with the letters A to Z folded.
 */
#include <pthread.h>
#include <string.h>

#include "cli_alloc.h"
#include "cli_internal.h"

// Each entry owns its name and database strings, while the engine is only pointed to and must
// outlive the entry. Registering builds an entry before taking the lock and links it at the list's
// end; removal unlinks under the lock and frees afterwards. A lookup hands out a copy of the
// database string, so no caller holds a pointer into the list.
typedef struct dbn_entry {
    struct dbn_entry *next;
    char *name;
    const cli_engine *engine;
    char *database;
} dbn_entry;

static pthread_mutex_t dbn_lock = PTHREAD_MUTEX_INITIALIZER;
static dbn_entry *dbn_first; /* guarded by dbn_lock */

/* The entry of name; the caller holds dbn_lock. */
static dbn_entry **find_locked(const char *name) {
    // The result is the link that points at the entry, or the last link, holding NULL, when there
    // is none. Writing through it appends or unlinks without a special case for the head.
    dbn_entry **at = &dbn_first;
    while (*at && !hli_name_equal((*at)->name, name)) at = &(*at)->next;
    return at;
}

int32_t cli_dbn_register(const char *name, const cli_engine *engine, const char *database,
                         cli_diag *d) {
    dbn_entry *e = (dbn_entry *)cli_mem_zalloc(sizeof *e);
    char *n = cli_mem_strdup(name);
    char *db = cli_mem_strdup(database);
    if (!e || !n || !db) {
        cli_mem_free(e);
        cli_mem_free(n);
        cli_mem_free(db);
        return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory starting database %s", name);
    }
    e->name = n;
    e->engine = engine;
    e->database = db;
    int32_t rc = 0;
    pthread_mutex_lock(&dbn_lock);
    dbn_entry **at = find_locked(name);
    // Starting "Sales" and then "SALES" with the same engine and database text answers 0 and keeps
    // the first entry; a different engine or text, letter case included, is refused.
    if (*at) {
        if ((*at)->engine != engine || strcmp((*at)->database, database) != 0)
            rc = CLI_E_DBN_TAKEN;
    } else {
        *at = e;
        // The list owns the entry now; a non-NULL e after the unlock means it was not linked and
        // is freed.
        e = NULL;
    }
    pthread_mutex_unlock(&dbn_lock);
    if (e) {
        cli_mem_free(e->name);
        cli_mem_free(e->database);
        cli_mem_free(e);
    }
    if (rc)
        return cli_diag_set(d, rc, "database name '%s' is already started for another database",
                            name);
    return 0;
}

int32_t cli_dbn_unregister(const char *name, cli_diag *d) {
    pthread_mutex_lock(&dbn_lock);
    dbn_entry **at = find_locked(name);
    dbn_entry *e = *at;
    if (e) *at = e->next;
    pthread_mutex_unlock(&dbn_lock);
    if (!e) return cli_diag_set(d, CLI_E_UNKNOWN_DBN, "no database is started as '%s'", name);
    cli_mem_free(e->name);
    cli_mem_free(e->database);
    cli_mem_free(e);
    return 0;
}

int32_t cli_dbn_lookup(const char *name, const cli_engine **engine, char **database,
                       cli_diag *d) {
    int32_t rc = 0;
    *database = NULL;
    pthread_mutex_lock(&dbn_lock);
    // The string is copied before the unlock, since another thread may unregister and free the
    // entry right after it. The caller owns the copy.
    dbn_entry *e = *find_locked(name);
    if (!e) {
        rc = CLI_E_UNKNOWN_DBN;
    } else {
        *engine = e->engine;
        *database = cli_mem_strdup(e->database);
        if (!*database) rc = CLI_E_NO_MEMORY;
    }
    pthread_mutex_unlock(&dbn_lock);
    if (rc == CLI_E_UNKNOWN_DBN)
        return cli_diag_set(d, rc, "no database is started as '%s'", name);
    if (rc) return cli_diag_set(d, rc, "out of memory looking up database %s", name);
    return 0;
}

int cli_dbn_exists(const char *name) {
    pthread_mutex_lock(&dbn_lock);
    // This holds only for the moment of the lock; another thread may change the list before the
    // caller acts.
    int found = *find_locked(name) != NULL;
    pthread_mutex_unlock(&dbn_lock);
    return found;
}

void cli_dbn_forget_all(void) {
    pthread_mutex_lock(&dbn_lock);
    // Once detached, the chain is reachable from this thread alone, so it is freed without the
    // lock.
    dbn_entry *e = dbn_first;
    dbn_first = NULL;
    pthread_mutex_unlock(&dbn_lock);
    while (e) {
        dbn_entry *next = e->next;
        cli_mem_free(e->name);
        cli_mem_free(e->database);
        cli_mem_free(e);
        e = next;
    }
}
