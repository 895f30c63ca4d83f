// Copying short texts (base/copy.h): for every length around the sizes
// at which the copy changes its way, exactly the bytes asked for arrive,
// and not a byte before or after them is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/copy.h"

namespace {

TEST(Copy, ExactlyTheBytesAskedForAndNothingAround) {
    std::string source;  // 64 different bytes, none of them the fill
    for (int i = 0; i < 64; i++) source += static_cast<char>(1 + i);
    for (size_t n = 0; n <= 40; n++) {
        for (size_t at : {0, 1, 7}) {
            SCOPED_TRACE("n " + std::to_string(n) + " at " + std::to_string(at));
            std::vector<char> to(64, '\xff');
            hli_copy_bytes(to.data() + 8, source.data() + at, n);
            for (size_t i = 0; i < to.size(); i++) {
                char want = i >= 8 && i < 8 + n ? source[at + i - 8] : '\xff';
                ASSERT_EQ(want, to[i]) << i;
            }
        }
    }
}

}  // namespace
