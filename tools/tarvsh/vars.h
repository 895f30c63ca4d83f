/*
 * vars.h - the shell's named variables and the two host callbacks.
 *
 * Variables are what a host application keeps: a name, a text value or
 * NULL.  Commands read them through the GET callback (EXECUTE ... USING,
 * names given as :v) and FETCH ... INTO assigns them through the SET
 * callback.  Names compare with only A-Z folded, like the library's names.
 *
 * The library may keep a pointer from the GET callback until the export
 * that asked returns, so a value replaced during an export is parked in
 * `retired` and released only by tsh_vars_end_call after the export.
 * Ownership: the table owns every value; the callbacks reach the table
 * installed by tsh_vars_install (one per process).
 */
#ifndef TARVSH_VARS_H
#define TARVSH_VARS_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tarvcalt.h"

/* Longest name the library reads in a host-variable reference. */
#define TSH_VAR_NAME_MAX 30

struct tsh_var {
    std::string name;                   /* as last spelled */
    std::unique_ptr<std::string> value; /* never NULL; empty text when NULL */
    bool is_null;
};

/* One assignment made by the SET callback, for \echo fetch. */
struct tsh_assignment {
    std::string name;
    std::string value;
    bool is_null;
};

/* A variable of the shell's own making, for the commands it builds. */
struct tsh_internal_var {
    std::string value;
    bool is_null;
};

struct tsh_vars {
    std::map<std::string, tsh_var> table;              /* key: folded name */
    std::map<std::string, tsh_internal_var> internal;  /* the shell's own, read first */
    std::vector<std::unique_ptr<std::string>> retired; /* replaced during an export */
    std::vector<std::string> unset_reads;          /* this command: names not set */
    std::vector<tsh_assignment> assigned;          /* this command: SET calls */
};

/* The name with A-Z folded to lower case: the table's key. */
std::string tsh_var_key(const std::string &name);

/* 1 when name can be written after a colon in a command: 1 to 30
 * characters, none of them white space, ':' or ','. */
int tsh_var_name_ok(const std::string &name);

/* Sets name to value (length bytes), or to NULL when value is NULL. */
void tsh_vars_set(tsh_vars *vars, const std::string &name, const char *value,
                  size_t length);

/* Removes name; 0 when it was not set. */
int tsh_vars_unset(tsh_vars *vars, const std::string &name);

/* The variable, or NULL when it is not set. */
const tsh_var *tsh_vars_find(const tsh_vars *vars, const std::string &name);

/* Makes the callbacks use vars (NULL: none, they then fail). */
void tsh_vars_install(tsh_vars *vars);

/* Clears what the last command recorded (unset reads, assignments). */
void tsh_vars_begin_command(tsh_vars *vars);

/* After an export returned: releases the values it replaced. */
void tsh_vars_end_call(tsh_vars *vars);

/* The callbacks registered with tarvregisterfuncs.  GET: a NULL variable
 * gives the empty text with indicator -1; one that is not set gives
 * TSH_UNSET_VARIABLE and is recorded in unset_reads.  SET: a negative
 * indicator stores NULL. */
int32_t TARV_CALL tsh_get_callback(const char *name, int16_t *indicator,
                                   const char **value, int32_t *length);
int32_t TARV_CALL tsh_set_callback(const char *name, int32_t indicator,
                                   const char *value, int32_t length);

#endif
