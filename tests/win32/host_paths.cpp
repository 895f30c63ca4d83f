/*
 * host_paths.cpp - database texts under Windows: a path opens that file,
 * and a text that SQLite would read as a URI is refused.  The DLL's
 * SQLite is compiled with Debian's switches, which read names that start
 * with "file:" as URIs; their parameters would open a file in memory
 * (commits that write nothing), without locks, in a cache shared between
 * connections, or as a file nobody changes.
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "host_support.h"

/* CLI_E_URI_FILENAME of the client library. */
static const int32_t uri_refused = -1021;

static std::string with_forward_slashes(std::string path) {
    for (char &c : path)
        if (c == '\\') c = '/';
    return path;
}

static std::string connect_command(const std::string &text, const char *name) {
    return "START USING DATABASE 'sqlite:" + text + "' AS " + name + " USER u IDENTIFIED BY p";
}

/* "rows|values" of table t in the file at path, read through the DLL. */
static std::string rows_of(host_vars *vars, const std::string &path) {
    host_register(vars);
    EXEC(connect_command(path, "look").c_str(), HLI_OK);
    EXEC("PREPARE q FROM SELECT count(*), group_concat(v) FROM t", HLI_OK);
    EXEC("DECLARE k CURSOR FOR q", HLI_OK);
    EXEC("OPEN k", HLI_OK);
    EXEC("FETCH k INTO :n, :v", HLI_OK);
    std::string got = vars->vars["n"].value + "|" + vars->vars["v"].value;
    EXEC("STOP USING DATABASE ALL", HLI_OK);
    return got;
}

int host_paths(void) {
    const tarv_api *api = host_api();
    host_vars vars;
    host_register(&vars);
    std::string real = host_fresh_db("paths_real.db");
    EXEC(connect_command(real, "r").c_str(), HLI_OK);
    EXEC("EXECUTE IMMEDIATE CREATE TABLE t (v TEXT)", HLI_OK);
    EXEC("EXECUTE IMMEDIATE INSERT INTO t VALUES ('kept')", HLI_OK);
    EXEC("COMMIT", HLI_OK);
    EXEC("STOP USING DATABASE ALL", HLI_OK);

    const char *params[] = {"mode=memory", "vfs=win32-none", "cache=shared", "immutable=1"};
    std::string forward = with_forward_slashes(real);
    for (const char *param : params) {
        for (const std::string &text :
             {"file:" + forward + "?" + param, "file:///" + forward + "?" + param,
              std::string("file:paths_real.db?") + param, "FILE:" + forward + "?" + param}) {
            host_register(&vars);
            EXEC(connect_command(text, "u").c_str(), uri_refused);
            std::string message;
            host_last_error(&message);
            CHECK(message.find("URI") != std::string::npos);
            EXEC(("START USING DATABASE connect 'DBF={" + text + "}'").c_str(), uri_refused);
            EXEC(("START USING DATABASE 'sqlite:" + text + "'").c_str(), uri_refused);
            EXEC("EXECUTE IMMEDIATE INSERT INTO t VALUES ('lost')", HLI_NOT_CONNECTED);
            EXEC("STOP USING DATABASE ALL", HLI_OK);
        }
    }
    CHECK_STR("1|kept", rows_of(&vars, real));

    /* Without "file:" the text is a path; Windows allows no '?' in a file
     * name, so this one is not opened and no file is made. */
    host_register(&vars);
    std::string literal = real + "?mode=memory";
    CHECK(api->exec(connect_command(literal, "l").c_str()) < 0);
    CHECK(GetFileAttributesA(literal.c_str()) == INVALID_FILE_ATTRIBUTES);
    EXEC("STOP USING DATABASE ALL", HLI_OK);
    CHECK_STR("1|kept", rows_of(&vars, forward));
    return host_report();
}
