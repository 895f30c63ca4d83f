/*
 * vars.cpp - the variable table and the GET and SET callbacks.
 */
#include "vars.h"

#include <assert.h>

#include "codes.h"

/* The table the callbacks work on; the callbacks carry no context. */
static tsh_vars *tsh_installed_vars = NULL;

std::string tsh_var_key(const std::string &name) {
    std::string key = name;
    // Folded by hand rather than with tolower, so the key does not depend on the locale and bytes
    // outside A-Z stay as they are.
    for (char &c : key)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return key;
}

int tsh_var_name_ok(const std::string &name) {
    if (name.empty() || name.size() > TSH_VAR_NAME_MAX) return 0;
    for (char c : name) {
        // 9 to 13 are tab, newline, vertical tab, form feed and carriage return.
        if (c == ':' || c == ',' || c == ' ' || (c >= 9 && c <= 13)) return 0;
    }
    return 1;
}

void tsh_vars_set(tsh_vars *vars, const std::string &name, const char *value,
                  size_t length) {
    // Creates the entry on first use, with a null value pointer that the test below skips. Setting
    // "Foo" and then "FOO" reaches one entry, whose name ends up "FOO".
    tsh_var &var = vars->table[tsh_var_key(name)];
    var.name = name;
    /* The old text may still be held by the library: park it. */
    if (var.value) vars->retired.push_back(std::move(var.value));
    // Allocates a string even for NULL, which the assert in tsh_get_callback relies on. Parking
    // moves only the owning pointer, so a c_str() handed out earlier stays valid.
    var.value.reset(new std::string(value ? std::string(value, length) : std::string()));
    var.is_null = value == NULL;
}

int tsh_vars_unset(tsh_vars *vars, const std::string &name) {
    auto it = vars->table.find(tsh_var_key(name));
    if (it == vars->table.end()) return 0;
    // Parked before the erase, which would otherwise free text the library may still point to.
    vars->retired.push_back(std::move(it->second.value));
    vars->table.erase(it);
    return 1;
}

const tsh_var *tsh_vars_find(const tsh_vars *vars, const std::string &name) {
    auto it = vars->table.find(tsh_var_key(name));
    return it == vars->table.end() ? NULL : &it->second;
}

void tsh_vars_install(tsh_vars *vars) { tsh_installed_vars = vars; }

void tsh_vars_begin_command(tsh_vars *vars) {
    vars->unset_reads.clear();
    vars->assigned.clear();
}

void tsh_vars_end_call(tsh_vars *vars) { vars->retired.clear(); }

int32_t TARV_CALL tsh_get_callback(const char *name, int16_t *indicator,
                                   const char **value, int32_t *length) {
    tsh_vars *vars = tsh_installed_vars;
    if (!vars || !name || !indicator || !value || !length) return HLI_BAD_ARGUMENT;
    // Matched by exact spelling, unlike the table, whose keys are folded.
    auto in = vars->internal.find(name);
    if (in != vars->internal.end()) {
        *value = in->second.value.c_str();
        *length = (int32_t)in->second.value.size();
        // The indicator is written only for NULL; otherwise it keeps what the caller put there.
        if (in->second.is_null) *indicator = -1;
        return HLI_OK;
    }
    const tsh_var *var = tsh_vars_find(vars, name);
    if (!var) {
        // Recorded as spelled by the caller, once per failed read, so a name can appear twice.
        vars->unset_reads.push_back(name);
        return TSH_UNSET_VARIABLE;
    }
    assert(var->value);
    *value = var->value->c_str();
    *length = (int32_t)var->value->size();
    if (var->is_null) *indicator = -1;
    return HLI_OK;
}

int32_t TARV_CALL tsh_set_callback(const char *name, int32_t indicator,
                                   const char *value, int32_t length) {
    tsh_vars *vars = tsh_installed_vars;
    if (!vars || !name || length < 0) return HLI_BAD_ARGUMENT;
    const char *text = value ? value : "";
    size_t n = value ? (size_t)length : 0;
    // Only a negative indicator stores NULL. A null value pointer with indicator 0 arrives as ""
    // with length 0 and is stored as empty text.
    tsh_vars_set(vars, name, indicator < 0 ? NULL : text, n);
    tsh_assignment a;
    a.name = name;
    a.value.assign(text, n);
    a.is_null = indicator < 0;
    // Kept in call order, so repeated assignments to one name all remain, while the table holds
    // the last.
    vars->assigned.push_back(a);
    return HLI_OK;
}
