/*
 * var_host.cpp - the map-backed test host and its two callbacks.
 */
#include "var_host.h"

namespace tarv_test {

// The callbacks get no host argument, so they find it here; null on a thread that has made none
// current.
static thread_local var_host *current_host;

static int32_t TARV_CALL host_get(const char *name, int16_t *indicator, const char **value,
                                  int32_t *length) {
    var_host *h = current_host;
    if (!h) return -9999;
    h->asked.push_back(name);
    auto it = h->vars.find(name);
    if (it == h->vars.end()) return -9998;
    const host_value &v = it->second;
    // A negative result returns before any output is written.
    if (v.result < 0) return v.result;
    // Without set_indicator the caller's indicator keeps its value. The pointer set next refers to
    // the map's own string, valid only until that variable changes.
    if (v.set_indicator) *indicator = v.indicator;
    *value = v.no_pointer ? nullptr : v.text.c_str();
    *length = (int32_t)v.text.size();
    return v.result;
}

static int32_t TARV_CALL host_set(const char *name, int32_t indicator, const char *value,
                                  int32_t length) {
    var_host *h = current_host;
    if (!h) return -9999;
    h->assigned[name] = std::string(value, (size_t)length);
    h->assigned_indicator[name] = indicator;
    return 0;
}

var_host::var_host() { current_host = this; }

var_host::~var_host() {
    // A host made current later must stay so when an older one is destroyed.
    if (current_host == this) current_host = nullptr;
}

void var_host::make_current() { current_host = this; }
hli_get_var_fn var_host::get_callback() { return host_get; }
hli_set_var_fn var_host::set_callback() { return host_set; }

}  // namespace tarv_test
