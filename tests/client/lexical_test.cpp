/*
 * lexical_test.cpp - cli_lexical_rules on every engine: the flags of the
 * current connection's database (behind ODBC, of the database the driver
 * reaches), switching with the current connection, and nothing written
 * into the SQLCA; without a context or a connection its codes.
 */
#include "client_fixture.h"
#include "engines.h"

namespace {

/* What each engine of test_engines reads. */
uint32_t expected_rules(const std::string &engine) {
    const uint32_t postgres = CLI_LEX_DOLLAR_QUOTES | CLI_LEX_NESTED_COMMENTS | CLI_LEX_E_STRINGS;
    if (engine == "sqlite") return CLI_LEX_BACKTICKS | CLI_LEX_BRACKETS;
    if (engine == "postgresql" || engine == "odbc_postgresql") return postgres;
    if (engine == "odbc_sqlite") return CLI_LEX_BACKTICKS | CLI_LEX_BRACKETS;
    if (engine == "odbc_mariadb")
        return CLI_LEX_BACKSLASH | CLI_LEX_DQ_STRINGS | CLI_LEX_BACKTICKS |
               CLI_LEX_HASH_COMMENTS | CLI_LEX_DASH_BLANK;
    ADD_FAILURE() << "no expectation for " << engine;
    return 0;
}

class LexicalRules : public ::testing::TestWithParam<EngineSetup> {
protected:
    TempDir dir;
    Session s;
};

TEST_P(LexicalRules, NameTheDatabasesQuotesAndComments) {
    std::string params;
    ENGINE_PARAMS(dir, params);
    ASSERT_NE(s.connect(params + ";CON=db"), nullptr) << s.message();
    EXPECT_EQ(cli_lexical_rules(&s.ca), (int32_t)expected_rules(GetParam().name));

    /* The counts of the last statement stay in the SQLCA. */
    ASSERT_EQ(s.run("CREATE TABLE t (i INTEGER)"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1), (2), (3)"), 0) << s.message();
    SQLCA before = s.ca;
    EXPECT_GE(cli_lexical_rules(&s.ca), 0);
    EXPECT_EQ(memcmp(&before, &s.ca, sizeof before), 0);
    EXPECT_EQ(s.ca.sqlerrd[2], 3);

    /* They follow the current connection. */
    ASSERT_EQ(s.connect_file(dir.file("other.db"), "other"), 0) << s.message();
    EXPECT_EQ(cli_lexical_rules(&s.ca), (int32_t)expected_rules("sqlite"));
    ASSERT_EQ(s.switch_to("db"), 0) << s.message();
    EXPECT_EQ(cli_lexical_rules(&s.ca), (int32_t)expected_rules(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Engines, LexicalRules, ::testing::ValuesIn(test_engines),
                         engine_test_name);

TEST(LexicalRulesWithout, AContextOrAConnection) {
    EXPECT_EQ(cli_lexical_rules(nullptr), CLI_E_BAD_ARGUMENT);
    SQLCA bare;
    memset(&bare, 0, sizeof bare);
    EXPECT_EQ(cli_lexical_rules(&bare), CLI_E_NOT_STARTED);
    Session s;
    EXPECT_EQ(cli_lexical_rules(&s.ca), CLI_E_NOT_CONNECTED);
    TempDir dir;
    ASSERT_EQ(s.connect_file(dir.file("a.db"), "a"), 0) << s.message();
    ASSERT_EQ(s.drop("a"), 0) << s.message();
    EXPECT_EQ(cli_lexical_rules(&s.ca), CLI_E_NOT_CONNECTED);
}

}  // namespace
