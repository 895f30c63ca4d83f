// The host-variable bridge: missing callbacks, pass-through of the
// callbacks' arguments and results, and the limited read with its checks
// of what the host reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/hli_session.h"
#include "command/hli_hostvar.h"
#include "fake_host.h"

using tarv_test::fake_host;

namespace {

// Checks the bridge between a session and the host's get and set callbacks, mostly against a fake
// host that records the calls it receives. SetUp fetches the session and installs both callbacks;
// single tests then register fewer of them, or put their own function into s->get_fn for answers
// that need a misbehaving host. The plain get and set must hand arguments and results through,
// while the limited read must judge what the host reports. TearDown registers null for both
// directions, so no callback stays behind once the fake host is destroyed.
struct HostvarTest : ::testing::Test {
    hli_session *s = nullptr;
    fake_host host;
    void SetUp() override {
        ASSERT_EQ(hli_session_get(&s), HLI_OK);
        ASSERT_EQ(host.install(), HLI_OK);
    }
    void TearDown() override { tarvregisterfuncs(nullptr, nullptr); }
};

TEST_F(HostvarTest, NoCallbackLeavesOutArgumentsAlone) {
    tarvregisterfuncs(nullptr, nullptr);
    int16_t ind = 7;
    const char *value = "untouched";
    int32_t length = 99;
    EXPECT_EQ(hli_hostvar_get(s, "a", &ind, &value, &length), HLI_NO_CALLBACK);
    EXPECT_EQ(ind, 7);
    EXPECT_STREQ(value, "untouched");
    EXPECT_EQ(length, 99);
    EXPECT_EQ(hli_hostvar_set(s, "a", 0, "x", 1), HLI_NO_CALLBACK);
    // Unlike the plain get above, the limited read clears the value pointer even when no host call
    // is possible, so its caller is not left with a stale pointer.
    EXPECT_EQ(hli_hostvar_get_limited(s, "a", &value, &length, 30), HLI_NO_CALLBACK);
    EXPECT_EQ(value, nullptr);
    EXPECT_TRUE(host.gets.empty());
    EXPECT_TRUE(host.sets.empty());
}

TEST_F(HostvarTest, OnlyTheRegisteredDirectionWorks) {
    host.put("a", "1");
    // Installing replaces the whole registration: a direction left out here is switched off,
    // although SetUp had registered both.
    ASSERT_EQ(host.install(/*with_set=*/false, /*with_get=*/true), HLI_OK);
    const char *v;
    int32_t n;
    EXPECT_EQ(hli_hostvar_get_limited(s, "a", &v, &n, 30), HLI_OK);
    EXPECT_EQ(hli_hostvar_set(s, "a", 0, "x", 1), HLI_NO_CALLBACK);
    ASSERT_EQ(host.install(/*with_set=*/true, /*with_get=*/false), HLI_OK);
    EXPECT_EQ(hli_hostvar_get_limited(s, "a", &v, &n, 30), HLI_NO_CALLBACK);
    EXPECT_EQ(hli_hostvar_set(s, "a", 0, "x", 1), HLI_OK);
}

TEST_F(HostvarTest, GetPassesArgumentsAndResultUnchanged) {
    host.put("v", "hello").indicator = -1;
    // A positive result (5) and further down a negative one (-1234) must both come back as they
    // are. The limited read differs: it turns a positive host code into HLI_OK.
    host.vars["v"].result = 5;
    int16_t ind = 0;
    const char *value = nullptr;
    int32_t length = 0;
    EXPECT_EQ(hli_hostvar_get(s, "v", &ind, &value, &length), 5);
    EXPECT_EQ(ind, -1);
    EXPECT_STREQ(value, "hello");
    EXPECT_EQ(length, 5);
    host.put("e", "").result = -1234;
    EXPECT_EQ(hli_hostvar_get(s, "e", &ind, &value, &length), -1234);
    EXPECT_EQ(host.gets, (std::vector<std::string>{"v", "e"}));
}

TEST_F(HostvarTest, SetSignExtendsTheIndicatorAndReturnsTheHostsResult) {
    EXPECT_EQ(hli_hostvar_set(s, "col", -1, "abc", 3), HLI_OK);
    // The two indicators expose a widening that loses the sign: -1 would then arrive as 65535 and
    // INT16_MIN as 32768.
    EXPECT_EQ(hli_hostvar_set(s, "col", INT16_MIN, "", 0), HLI_OK);
    host.set_results["stop"] = -9;
    EXPECT_EQ(hli_hostvar_set(s, "stop", 0, "x", 1), -9);
    // The call that the host answered with -9 is recorded too, hence three entries. The assertion
    // stops the test before the indexing below could run past the end.
    ASSERT_EQ(host.sets.size(), 3u);
    EXPECT_EQ(host.sets[0].name, "col");
    EXPECT_EQ(host.sets[0].indicator, -1);
    EXPECT_EQ(host.sets[0].value, "abc");
    EXPECT_EQ(host.sets[0].length, 3);
    EXPECT_EQ(host.sets[1].indicator, -32768);
}

// What the limited read makes of each kind of answer.
TEST_F(HostvarTest, LimitedReadTable) {
    // Some rows also fix the order of the checks. "ab" reported as 31 characters breaks both the
    // limit of 30 and the text's own end, yet HLI_VALUE_TOO_LONG is expected, so the limit is
    // tested first. Reported as 5 it passes the limit and fails on the NUL at index 2.
    struct {
        const char *what;
        std::string value;
        int32_t result;
        // The marker is -2 because -1 is itself a tested length.
        int32_t length;  // -2: the true length
        bool null_value;
        int32_t limit;
        int32_t expect;
        const char *expect_text;  // compared over the returned length
    } cases[] = {
        {"fits", "abc", 0, -2, false, 30, HLI_OK, "abc"},
        {"empty value", "", 0, -2, false, 30, HLI_OK, ""},
        {"exactly the limit", std::string(30, 'x'), 0, -2, false, 30, HLI_OK,
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {"one over the limit", std::string(31, 'x'), 0, -2, false, 30, HLI_VALUE_TOO_LONG,
         nullptr},
        {"positive host code is success", "7", 1, -2, false, 14, HLI_OK, "7"},
        {"negative host code passes", "7", -77, -2, false, 14, -77, nullptr},
        {"success without a value", "", 0, 0, true, 30, HLI_BAD_HOSTVALUE, nullptr},
        {"length past the text's NUL", "ab", 0, 5, false, 30, HLI_BAD_HOSTVALUE, nullptr},
        {"negative length", "ab", 0, -1, false, 30, HLI_BAD_HOSTVALUE, nullptr},
        {"text longer than reported is cut", "abcdef", 0, 3, false, 30, HLI_OK, "abc"},
        {"reported length over the limit", "ab", 0, 31, false, 30, HLI_VALUE_TOO_LONG,
         nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto &v = host.put("v", c.value);
        v.result = c.result;
        v.null_value = c.null_value;
        if (c.length != -2) v.length = c.length;
        // Neither start value is a valid answer, so an out argument that was never written shows
        // up in the checks below.
        const char *value = "stale";
        int32_t length = -5;
        EXPECT_EQ(hli_hostvar_get_limited(s, "v", &value, &length, c.limit), c.expect);
        if (c.expect == HLI_OK) {
            ASSERT_NE(value, nullptr);
            // The text is built from pointer and length because the value need not end at the
            // returned length: "abcdef" reported as 3 must compare equal to "abc".
            EXPECT_EQ(std::string(value, length), c.expect_text);
            EXPECT_LE(length, c.limit);
        } else {
            // The pointer must be null after a refusal and also after a negative host code such as
            // -77, even though the host did supply a value then.
            EXPECT_EQ(value, nullptr);
        }
    }
}

// A host that says "success" but stores neither value nor length must be
// refused, not read.
int32_t TARV_CALL silent_get(const char *, int16_t *, const char **, int32_t *) { return 0; }

TEST_F(HostvarTest, HostThatStoresNothingIsRefused) {
    // Set directly in the session, past the registration. Since silent_get writes nothing and
    // value and length start uninitialised here, the refusal depends on the bridge giving them
    // known values before it calls the host.
    s->get_fn = silent_get;
    const char *value;
    int32_t length;
    EXPECT_EQ(hli_hostvar_get_limited(s, "v", &value, &length, 30), HLI_BAD_HOSTVALUE);
    EXPECT_EQ(value, nullptr);
}

// A text without any NUL of its own: exactly the reported characters are
// read, nothing beyond (ASan checks the bounds).
const char *unterminated;
// The callback signature has no context argument, so the block reaches this function through the
// global above.
int32_t TARV_CALL unterminated_get(const char *, int16_t *, const char **value,
                                   int32_t *length) {
    *value = unterminated;
    *length = 4;
    return 0;
}

TEST_F(HostvarTest, ReadsNoFurtherThanTheReportedLength) {
    // Four bytes without room for a NUL: a strlen, or a search up to the limit of 30, would leave
    // the block.
    char *block = new char[4];
    memcpy(block, "wxyz", 4);
    unterminated = block;
    s->get_fn = unterminated_get;
    const char *value;
    int32_t length;
    EXPECT_EQ(hli_hostvar_get_limited(s, "v", &value, &length, 30), HLI_OK);
    EXPECT_EQ(std::string(value, length), "wxyz");
    // Freed only after the comparison, because the returned pointer may still lead into the block.
    delete[] block;
}

}  // namespace
