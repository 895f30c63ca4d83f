/*
 * hello_host.c - a small host program: it keeps its own variables, lets
 * the library read and write them through two callbacks, and talks to an
 * SQLite file through command strings.
 *
 *     hello_host [database-file]
 *
 * Creates a table, inserts two rows with PREPARE / EXECUTE USING, reads
 * them back with DECLARE / OPEN / FETCH INTO, prints them and
 * disconnects.  The file is made afresh on every run.
 */
#include <stdio.h>
#include <string.h>

#include "tarvcalt.h"

/* The host's variables: a name, a value and a NULL indicator. */
struct variable {
    const char *name;
    char value[256];
    int16_t indicator;
};

static struct variable variables[] = {
    {"id", "", 0}, {"word", "", 0}, {"out_id", "", 0}, {"out_word", "", 0},
    {"out_ind", "", 0},
};

static struct variable *find(const char *name) {
    for (size_t i = 0; i < sizeof variables / sizeof variables[0]; i++)
        if (strcmp(variables[i].name, name) == 0) return &variables[i];
    return NULL;
}

/* GET: the library asks for a value; it stays valid until the call that
 * asked returns (our variables live for the whole program). */
static int32_t TARV_CALL get_var(const char *name, int16_t *indicator, const char **value,
                                 int32_t *length) {
    struct variable *v = find(name);
    if (!v) return -1;
    *indicator = v->indicator;
    *value = v->value;
    *length = (int32_t)strlen(v->value);
    return 0;
}

/* SET: the library hands over a fetched value; copy what we keep. */
static int32_t TARV_CALL set_var(const char *name, int32_t indicator, const char *value,
                                 int32_t length) {
    struct variable *v = find(name);
    if (!v) return -1;
    (void)length;
    snprintf(v->value, sizeof v->value, "%s", value);
    v->indicator = (int16_t)indicator;
    return 0;
}

static void put(const char *name, const char *value) {
    struct variable *v = find(name);
    snprintf(v->value, sizeof v->value, "%s", value);
    v->indicator = 0;
}

/* Runs one command; on failure prints the library's message and gives
 * the code back. */
static int32_t run(const char *command) {
    int32_t r = tarvexec(command);
    if (r < 0) {
        char text[256];
        tarvlasterror(text, sizeof text);
        fprintf(stderr, "hello_host: %s\n  -> %d %s\n", command, (int)r, text);
    }
    return r;
}

int main(int argc, char **argv) {
    const char *file = argc > 1 ? argv[1] : "hello.db";
    remove(file);

    if (tarvregisterfuncs(set_var, get_var) != HLI_OK) return 1;

    /* The file name goes in quotes (a quote inside it doubled), so that
     * blanks in it are kept. */
    char connect[600];
    size_t n = (size_t)snprintf(connect, sizeof connect, "START USING DATABASE 'sqlite:");
    for (const char *p = file; *p && n + 4 < sizeof connect; p++) {
        if (*p == '\'') connect[n++] = '\'';
        connect[n++] = *p;
    }
    snprintf(connect + n, sizeof connect - n, "' USER demo IDENTIFIED BY demo");
    if (run(connect) < 0) return 1;

    if (run("EXECUTE IMMEDIATE CREATE TABLE greeting (id INTEGER, word TEXT)") < 0 ||
        run("PREPARE ins FROM INSERT INTO greeting VALUES (:id, :word)") < 0)
        return 1;
    static const char *const words[][2] = {{"1", "hello"}, {"2", "world"}};
    for (size_t i = 0; i < 2; i++) {
        put("id", words[i][0]);
        put("word", words[i][1]);
        if (run("EXECUTE ins USING :id, :word") < 0) return 1;
    }
    if (run("COMMIT") < 0) return 1;

    if (run("PREPARE sel FROM SELECT id, word FROM greeting ORDER BY id") < 0 ||
        run("DECLARE k CURSOR FOR sel") < 0 || run("OPEN k") < 0)
        return 1;
    int rows = 0;
    for (;;) {
        int32_t r = run("FETCH k INTO :out_id, :out_word:out_ind");
        if (r == HLI_NOTFOUND) break;
        if (r < 0) return 1;
        printf("%s %s\n", find("out_id")->value,
               find("out_word")->indicator < 0 ? "(null)" : find("out_word")->value);
        rows++;
    }
    if (run("CLOSE k") < 0 || run("STOP USING DATABASE") < 0) return 1;
    printf("%d rows\n", rows);
    return rows == 2 ? 0 : 1;
}
