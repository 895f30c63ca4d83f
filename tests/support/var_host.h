/*
 * var_host.h - a host that keeps named variables in a map, for end-to-end
 * tests through the exports.  Its GET callback answers from the map and
 * records every name asked for; a variable can be set up to answer with a
 * result code of its own, with a negative indicator, or with no value
 * pointer at all.  Its SET callback stores what FETCH delivers.  One host
 * per thread (the callbacks reach it through a thread-local pointer).
 */
#ifndef TARV_TEST_VAR_HOST_H
#define TARV_TEST_VAR_HOST_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tarvcalt.h"

namespace tarv_test {

struct host_value {
    std::string text;
    int16_t indicator = 0;  /* what GET writes into the indicator slot */
    bool set_indicator = false;
    bool no_pointer = false; /* GET succeeds without a value pointer */
    int32_t result = 0;      /* GET's result code */
};

struct var_host {
    std::map<std::string, host_value> vars;
    std::vector<std::string> asked;               /* names given to GET, in order */
    std::map<std::string, std::string> assigned;  /* what SET stored */
    std::map<std::string, int32_t> assigned_indicator;

    var_host();
    ~var_host();
    var_host(const var_host &) = delete;
    var_host &operator=(const var_host &) = delete;

    void set(const std::string &name, const std::string &text) { vars[name].text = text; }
    /* Registers this host's callbacks for the calling thread (inline, so
     * that the export is linked from the test itself). */
    int32_t register_callbacks() {
        make_current();
        return tarvregisterfuncs(set_callback(), get_callback());
    }

    void make_current();
    static hli_get_var_fn get_callback();
    static hli_set_var_fn set_callback();
};

}  // namespace tarv_test

#endif
