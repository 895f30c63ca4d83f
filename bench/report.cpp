// report.cpp - the statistics of tarvbench's report: the median ratio of
// two quantities measured in the same rounds, the figures as printed, and
// the verdict of a ratio against its target.
//
// The machine is shared and noisy, so every figure is the median of
// several runs, and what is compared is always a ratio of medians of
// runs made in the same rounds.
#include "driver.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "tarvbench: %s\n", what.c_str());
    std::exit(1);
}

// The median of the per-round ratios num / den: both were measured in the
// same rounds, seconds apart, so the machine's drift between rounds
// cancels out of each ratio.
double paired(const Samples &num, const Samples &den) {
    std::vector<double> ratios;
    for (size_t j = 0; j < num.v.size() && j < den.v.size(); ++j)
        if (den.v[j] > 0) ratios.push_back(num.v[j] / den.v[j]);
    return median(ratios);
}

std::string fmt(const char *f, double x) {
    char b[64];
    std::snprintf(b, sizeof b, f, x);
    return b;
}

std::string with_spread(const char *f, const Samples &s, double scale) {
    return fmt(f, s.med() * scale) + " ±" + fmt("%.0f", s.spread()) + "%";
}

// "met" or "missed by N%": for an upper bound (ratio <= target) or a lower
// bound (ratio >= target).
std::string verdict(double ratio, double target, bool upper) {
    bool met = upper ? ratio <= target : ratio >= target;
    if (met) return "met";
    double by = upper ? (ratio / target - 1) * 100 : (1 - ratio / target) * 100;
    return "**missed by " + fmt(by < 1 ? "%.1f" : "%.0f", by) + "%**";
}

} // namespace bench
