/*
 * fake_host.cpp - the tests' miniature host (see fake_host.h).
 */
#include "fake_host.h"

#include <gtest/gtest.h>

namespace tarv_test {

// Connects the plain callback functions to a test's host object through a thread-local pointer,
// because the callbacks receive no context argument. activate() sets that pointer, the callbacks
// look up and record through it, and the destructor clears it only if it still points to the
// object being destroyed.
static thread_local fake_host *active;

fake_host *active_fake_host() { return active; }

fake_host::~fake_host() {
    if (active == this) active = nullptr;
}

fake_var &fake_host::put(const std::string &name, const std::string &value) {
    fake_var &v = vars[name];
    // Resets a reused entry, so an earlier length, result or null_value does not carry over.
    v = fake_var();
    v.value = value;
    return v;
}

std::string fake_host::value_of(const std::string &name) const {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second.value;
}

void fake_host::clear_calls() {
    gets.clear();
    sets.clear();
}

void fake_host::activate() { active = this; }

int32_t TARV_CALL fake_host::get_callback(const char *name, int16_t *indicator,
                                          const char **value, int32_t *length) {
    fake_host *h = active;
    if (!h) {
        ADD_FAILURE() << "GET callback without an active fake_host";
        return -1;
    }
    // Recorded before the lookup, so a request for an unknown name shows up in gets too.
    h->gets.push_back(name);
    auto it = h->vars.find(name);
    if (it == h->vars.end()) return h->unknown_result;
    const fake_var &v = it->second;
    // A negative result returns with the output arguments untouched; zero or a positive one fills
    // them first.
    if (v.result < 0) return v.result;
    *indicator = v.indicator;
    *value = v.null_value ? nullptr : v.value.c_str();
    *length = v.length ? *v.length : (int32_t)v.value.size();
    return v.result;
}

int32_t TARV_CALL fake_host::set_callback(const char *name, int32_t indicator,
                                          const char *value, int32_t length) {
    fake_host *h = active;
    if (!h) {
        ADD_FAILURE() << "SET callback without an active fake_host";
        return -1;
    }
    h->sets.push_back({name, indicator, value, length});
    if (h->sets_update_vars) {
        fake_var &v = h->vars[name];
        v.value = value;
        v.indicator = (int16_t)indicator;
        // Drops an overridden length: a variable set up to report 10 reports 3 once "abc" has been
        // stored.
        v.length.reset();
    }
    auto it = h->set_results.find(name);
    return it != h->set_results.end() ? it->second : h->set_result;
}

} /* namespace tarv_test */
