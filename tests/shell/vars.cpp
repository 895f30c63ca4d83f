/*
 * vars.cpp - the shell's variable table and its two host callbacks, as
 * the library calls them.
 */
#include <gtest/gtest.h>

#include <string>

#include "codes.h"
#include "vars.h"

namespace {

// Checks what the two callbacks hand back and what they leave behind in the table. The callbacks
// take no table argument, so the fixture installs its own table before each test, and tests then
// mix direct table calls with callback calls on that same state. A command begins by clearing its
// record of unset reads, and a call ends by dropping the old values kept for pointers already
// handed out.
struct VarsTest : ::testing::Test {
    tsh_vars vars;
    void SetUp() override { tsh_vars_install(&vars); }
    // The table is a member of the fixture and dies with it, so it is uninstalled first; otherwise
    // the callbacks would still point at a destroyed table.
    void TearDown() override { tsh_vars_install(NULL); }

    // Reads through the callback as the library would. The length starts at -1, so a successful
    // call that forgets to set it fails the comparison with strlen. On failure the caller's value
    // keeps its earlier content.
    int32_t get(const char *name, std::string *value, int16_t *ind) {
        const char *v = NULL;
        int32_t len = -1;
        *ind = 0;
        int32_t rc = tsh_get_callback(name, ind, &v, &len);
        if (rc == 0) {
            EXPECT_NE(v, nullptr);
            EXPECT_EQ((size_t)len, strlen(v));
            *value = std::string(v, (size_t)len);
        }
        return rc;
    }
};

TEST_F(VarsTest, GetGivesValueAndIndicator) {
    tsh_vars_set(&vars, "city", "Oslo", 4);
    tsh_vars_set(&vars, "none", NULL, 0);
    tsh_vars_set(&vars, "empty", "", 0);
    std::string v;
    int16_t ind;
    ASSERT_EQ(get("city", &v, &ind), 0);
    EXPECT_EQ(v, "Oslo");
    EXPECT_EQ(ind, 0);
    // NULL and the empty string both read back as empty text; only the indicator, -1 against 0,
    // tells them apart.
    ASSERT_EQ(get("none", &v, &ind), 0);
    EXPECT_EQ(v, "");
    EXPECT_EQ(ind, -1);
    ASSERT_EQ(get("empty", &v, &ind), 0);
    EXPECT_EQ(v, "");
    EXPECT_EQ(ind, 0);
}

TEST_F(VarsTest, NamesFoldOnlyAsciiLetters) {
    tsh_vars_set(&vars, "Name", "a", 1);
    std::string v;
    int16_t ind;
    ASSERT_EQ(get("NAME", &v, &ind), 0);
    EXPECT_EQ(v, "a");
    tsh_vars_set(&vars, "n\xc3\xa9", "b", 1);
    // The two names differ in case only, as UTF-8, but just the n folds: the last bytes, a9 and
    // 89, stay different, so the lookup finds nothing.
    EXPECT_EQ(get("N\xc3\x89", &v, &ind), TSH_UNSET_VARIABLE);
    /* The latest spelling is the one shown. */
    tsh_vars_set(&vars, "NAME", "c", 1);
    ASSERT_NE(tsh_vars_find(&vars, "name"), nullptr);
    EXPECT_EQ(tsh_vars_find(&vars, "name")->name, "NAME");
}

TEST_F(VarsTest, UnsetVariableIsRecordedAndFails) {
    tsh_vars_begin_command(&vars);
    std::string v;
    int16_t ind;
    EXPECT_EQ(get("missing", &v, &ind), TSH_UNSET_VARIABLE);
    ASSERT_EQ(vars.unset_reads.size(), 1u);
    EXPECT_EQ(vars.unset_reads[0], "missing");
    tsh_vars_begin_command(&vars);
    EXPECT_TRUE(vars.unset_reads.empty());
    tsh_vars_set(&vars, "x", "1", 1);
    // Unsetting folds the name too, and returns 1 when a variable was removed, 0 when there was
    // none.
    EXPECT_EQ(tsh_vars_unset(&vars, "X"), 1);
    EXPECT_EQ(tsh_vars_unset(&vars, "x"), 0);
    EXPECT_EQ(get("x", &v, &ind), TSH_UNSET_VARIABLE);
}

/* The library may hold the GET pointer until the export returns, even
 * when the same export assigns the variable in between. */
TEST_F(VarsTest, GetPointerSurvivesSetUntilEndOfCall) {
    tsh_vars_set(&vars, "s", "short", 5);
    const char *held = NULL;
    int32_t len = 0;
    int16_t ind = 0;
    ASSERT_EQ(tsh_get_callback("s", &ind, &held, &len), 0);
    // Much longer than the held text, so storing it in the old buffer would change or move what
    // the pointer sees.
    std::string big(1000, 'x');
    ASSERT_EQ(tsh_set_callback("s", 0, big.c_str(), (int32_t)big.size()), 0);
    ASSERT_EQ(tsh_set_callback("s", 0, "other", 5), 0);
    EXPECT_STREQ(held, "short"); /* still readable (ASan checks it is live) */
    EXPECT_EQ(*tsh_vars_find(&vars, "s")->value, "other");
    const char *held2 = NULL;
    ASSERT_EQ(tsh_get_callback("s", &ind, &held2, &len), 0);
    EXPECT_EQ(tsh_vars_unset(&vars, "s"), 1);
    EXPECT_STREQ(held2, "other");
    // From here both held pointers are dead: ending the call frees the retired values.
    tsh_vars_end_call(&vars);
    EXPECT_TRUE(vars.retired.empty());
}

TEST_F(VarsTest, SetStoresNullForNegativeIndicatorAndRecords) {
    tsh_vars_begin_command(&vars);
    ASSERT_EQ(tsh_set_callback("a", 0, "12", 2), 0);
    ASSERT_EQ(tsh_set_callback("b", -1, "", 0), 0);
    // The indicator alone decides: the text -1 with indicator 0 is an ordinary value, not NULL.
    ASSERT_EQ(tsh_set_callback("bi", 0, "-1", 2), 0);
    const tsh_var *a = tsh_vars_find(&vars, "a");
    const tsh_var *b = tsh_vars_find(&vars, "b");
    const tsh_var *bi = tsh_vars_find(&vars, "bi");
    ASSERT_TRUE(a && b && bi);
    EXPECT_FALSE(a->is_null);
    EXPECT_EQ(*a->value, "12");
    EXPECT_TRUE(b->is_null);
    EXPECT_FALSE(bi->is_null);
    EXPECT_EQ(*bi->value, "-1");
    ASSERT_EQ(vars.assigned.size(), 3u);
    EXPECT_EQ(vars.assigned[1].name, "b");
    EXPECT_TRUE(vars.assigned[1].is_null);
    /* Only the given length is taken. */
    ASSERT_EQ(tsh_set_callback("c", 0, "abcdef", 3), 0);
    EXPECT_EQ(*tsh_vars_find(&vars, "c")->value, "abc");
}

TEST_F(VarsTest, InternalVariablesShadowAndBadArgumentsFail) {
    tsh_vars_set(&vars, "tarvsh.cursor", "user", 4);
    // Both tables now hold this name, and the internal entry must win.
    vars.internal["tarvsh.cursor"] = tsh_internal_var{"mine", false};
    vars.internal["tarvsh.v1"] = tsh_internal_var{"", true};
    std::string v;
    int16_t ind;
    ASSERT_EQ(get("tarvsh.cursor", &v, &ind), 0);
    EXPECT_EQ(v, "mine");
    EXPECT_EQ(ind, 0);
    ASSERT_EQ(get("tarvsh.v1", &v, &ind), 0);
    EXPECT_EQ(ind, -1) << "an internal NULL";
    const char *p = NULL;
    int32_t len = 0;
    EXPECT_LT(tsh_get_callback(NULL, &ind, &p, &len), 0);
    EXPECT_LT(tsh_set_callback(NULL, 0, "x", 1), 0);
    EXPECT_LT(tsh_set_callback("x", 0, "x", -1), 0);
    // With no table installed, even a name that was just readable gives a negative code.
    tsh_vars_install(NULL);
    EXPECT_LT(tsh_get_callback("tarvsh.cursor", &ind, &p, &len), 0);
}

// Names may start with a digit and hold up to 30 characters: the 30-digit case passes, the
// 31-digit one fails.
TEST(VarNames, WhatACommandCanReference) {
    struct {
        const char *name;
        int ok;
    } cases[] = {
        {"a", 1},      {"name_1", 1},   {"x.y", 1},      {"", 0},
        {"a b", 0},    {"a:b", 0},      {"a,b", 0},      {"a\tb", 0},
        {"123456789012345678901234567890", 1},
        {"1234567890123456789012345678901", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(tsh_var_name_ok(c.name), c.ok) << c.name;
}

} // namespace
