/*
 * fake_host.h - a host program in miniature for the tests: a table of
 * named host variables behind the GET and SET callbacks, with every call
 * recorded.
 *
 * Usage:
 *
 *     tarv_test::fake_host host;
 *     host.put("name", "c1");                 // GET :name yields "c1"
 *     host.put("n", "15").indicator = -1;     // ... and sets *indicator
 *     host.put("bad", "").result = -77;       // GET answers -77
 *     host.put("liar", "abc").length = 10;    // reports 10 characters
 *     host.put("none", "").null_value = true; // success, no value pointer
 *     ASSERT_EQ(host.install(), HLI_OK);      // tarvregisterfuncs(set, get)
 *     tarvexec("FETCH c1 INTO :a:ai");
 *     host.sets                               // every SET, in order
 *     host.gets                               // every GET name, in order
 *
 * The callbacks reach the fake_host that is active on the calling thread
 * (install() and activate() make it active; its destructor deactivates
 * it), so each thread can run a host of its own.  Variable names are
 * matched exactly, letter case included, as a host would.  A GET of a
 * name that is not in the table answers `unknown_result`.  A SET records
 * the call and, unless `sets_update_vars` is false, stores the value and
 * indicator into the table (so a fetched value can be read back).  SET
 * answers `set_results[name]` when present, else `set_result`.
 */
#ifndef TARV_TEST_FAKE_HOST_H
#define TARV_TEST_FAKE_HOST_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarvcalt.h"

namespace tarv_test {

struct fake_var {
    std::string value;             /* the text GET hands out (NUL-terminated) */
    int16_t indicator = 0;         /* stored into *indicator by GET */
    int32_t result = 0;            /* GET's result code */
    std::optional<int32_t> length; /* reported length; default value.size() */
    bool null_value = false;       /* report success without a value pointer */
};

struct set_call {
    std::string name;
    int32_t indicator;
    std::string value; /* the text up to its NUL */
    int32_t length;    /* the length the library passed */
};

struct fake_host {
    std::map<std::string, fake_var> vars;
    std::vector<std::string> gets; /* names asked for, in order */
    std::vector<set_call> sets;    /* assignments, in order */
    int32_t unknown_result = -1;   /* GET of a name not in vars */
    int32_t set_result = 0;        /* SET's result ... */
    std::map<std::string, int32_t> set_results; /* ... or this one by name */
    bool sets_update_vars = true;

    fake_host() = default;
    fake_host(const fake_host &) = delete;
    fake_host &operator=(const fake_host &) = delete;
    ~fake_host();

    /* Adds or replaces a variable (default fields) and returns it. */
    fake_var &put(const std::string &name, const std::string &value);
    /* The value a variable holds now ("" when unknown). */
    std::string value_of(const std::string &name) const;
    /* Forgets the recorded calls. */
    void clear_calls();
    /* Makes this host the one the callbacks reach on this thread. */
    void activate();
    /* activate(), then registers both callbacks (either can be left out)
     * on this thread's session; returns tarvregisterfuncs' result. */
    int32_t install(bool with_set = true, bool with_get = true) {
        activate();
        return tarvregisterfuncs(with_set ? set_callback : nullptr,
                                 with_get ? get_callback : nullptr);
    }

    static int32_t TARV_CALL get_callback(const char *name, int16_t *indicator,
                                          const char **value, int32_t *length);
    static int32_t TARV_CALL set_callback(const char *name, int32_t indicator,
                                          const char *value, int32_t length);
};

/* The host active on this thread, or nullptr. */
fake_host *active_fake_host();

} /* namespace tarv_test */

#endif
