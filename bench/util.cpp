// util.cpp - the output sink and the timing helpers of the benchmarks.
#include "bench.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace bench {

// Sends output to /dev/null through real write calls while keeping a byte count and, when asked, a
// running hash of the content. open comes before put; reset restarts both tallies on the same
// descriptor.
void Sink::open(bool hash_it) {
    fd = ::open("/dev/null", O_WRONLY);
    if (fd < 0) {
        std::perror("bench: /dev/null");
        std::exit(2);
    }
    hashing = hash_it;
    reset();
}

void Sink::reset() {
    hash = 1469598103934665603ull;
    bytes = 0;
}

void Sink::close() {
    if (fd >= 0) ::close(fd);
    // Makes a second close do nothing.
    fd = -1;
}

static inline uint64_t fnv(uint64_t h, unsigned char c) { return (h ^ c) * 1099511628211ull; }

void Sink::put(const char *p, size_t n) {
    if (hashing) {
        for (size_t j = 0; j < n; ++j) {
            unsigned char c = static_cast<unsigned char>(p[j]);
            if (lf_to_crlf && c == '\n') {
                // The added '\r' enters only the hash and count; the bytes written stay as given.
                hash = fnv(hash, '\r');
                ++bytes;
            }
            hash = fnv(hash, c);
        }
    }
    bytes += n;
    size_t done = 0;
    while (done < n) {
        // write may take fewer bytes than asked, so the loop resumes at done.
        ssize_t w = ::write(fd, p + done, n - done);
        if (w <= 0) {
            std::perror("bench: write");
            std::exit(2);
        }
        done += static_cast<size_t>(w);
    }
}

double now_seconds() {
    using namespace std::chrono;
    // Only differences between two readings mean anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    // Sorted 1, 2, 3, 4 gives m = 2 and (2 + 3) / 2 = 2.5.
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

} // namespace bench
