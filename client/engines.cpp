/*
 * engines.cpp - the engines built into the library; the first is the
 * default (ENG absent or empty).  A new engine adds its record here.
 */
#include "cli_engine.h"
#include "cli_internal.h"

extern const cli_engine cli_sqlite_engine;
#if defined(CLI_HAVE_POSTGRES)
extern const cli_engine cli_postgres_engine;
#endif
#if defined(CLI_HAVE_ODBC)
extern const cli_engine cli_odbc_engine;
#endif

const cli_engine *const cli_engines[] = {&cli_sqlite_engine,
#if defined(CLI_HAVE_POSTGRES)
                                         &cli_postgres_engine,
#endif
#if defined(CLI_HAVE_ODBC)
                                         &cli_odbc_engine,
#endif
                                         NULL};

const cli_engine *cli_find_engine(const char *name) {
    if (name && hli_name_equal(name, "postgres")) name = "postgresql"; /* the short name */
    for (size_t i = 0; cli_engines[i]; i++)
        if (hli_name_equal(cli_engines[i]->name, name)) return cli_engines[i];
    return NULL;
}
