/*
 * params_test.cpp - parameter texts: the keyword form with its brace
 * quoting, the positional form through cli_parse_params, and their errors,
 * none of which may show a password.
 */
#include "client_fixture.h"

/* What a connect with a keyword text answers, and the file it opened. */
class KeywordForm : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the session goes before the directory in which
    // its databases lie.
    TempDir dir;
    Session s;
    /* Connects, then reads back the main database's file name. */
    std::string connected_file(const std::string &params) {
        // A refused connect comes back as its code in angle brackets, which no file path under the
        // directory equals, so one string comparison covers both outcomes.
        if (!s.connect(params)) return "<" + std::to_string(s.code()) + ">";
        // SQLite itself is asked which file it has open, so the answer shows what the parser made
        // of the value and not only that the connect succeeded.
        auto rows = s.query("SELECT file FROM pragma_database_list WHERE name = 'main'");
        // The connection is ended before the next case connects through the same session; the rows
        // are already copied out by then.
        s.drop("CURRENT");
        return rows.empty() ? "<none>" : rows[0];
    }
};

TEST_F(KeywordForm, KeysAnyCaseValuesPlainOrBraced) {
    std::string f = dir.file("k.db");
    struct {
        std::string params;
        std::string file;
    } cases[] = {
        {"DBF=" + f, f},
        {"dbf=" + f, f},
        {"ENG=sqlite;DBF=" + f, f},
        {"eng=SQLite;dbf=" + f + ";", f},
        {"ENG=;DBF=" + f, f},
        {"  UID = u ; PWD = p ;DBF=" + f + "  ", f},
        {";;DBF=" + f + ";;CON=x", f},
        {"UID={a;b};PWD={p}}w;d,{x}}};DBF={" + f + "}", f},
        {"UID={a;b};PWD={DBF=/elsewhere.db};DBF={" + f + "}", f},
    };
    // In the doubled-brace case the password {p}}w;d,{x}}} reads as p}w;d,{x}: each }} gives one
    // }, the lone { and the semicolon are plain text, and the last } closes the value. In the case
    // after it, a DBF= inside the braced password must not be taken for a key, or the wrong file
    // would be opened.
    for (auto &c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(connected_file(c.params), c.file);
    }
    /* A brace inside a plain value is refused rather than guessed at. */
    EXPECT_EQ(connected_file("DBF=" + dir.file("a{b.db")),
              "<" + std::to_string(CLI_E_PARAM_SYNTAX) + ">");
    // The refusal has to come before the engine opens anything, since SQLite would create the
    // missing file.
    EXPECT_EQ(access(dir.file("a{b.db").c_str(), F_OK), -1);
}

TEST_F(KeywordForm, BracedValuesAreReadBackExactly) {
    // Each name holds something the parser would otherwise act on: a separator, a brace, an equals
    // sign or a blank at an end that trimming would remove.
    std::vector<std::string> names = {"semi;colon", "comma,name", "{braced}", "a}}b",
                                      " lead", "trail ", "=eq=", "}"};
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        std::string file = dir.file(n + ".db");
        std::string quoted = "{";
        // Only the closing brace is doubled. A file name a}}b.db is therefore written a}}}}b.db
        // inside the braces and must come back with two.
        for (char c : file) quoted += c == '}' ? std::string("}}") : std::string(1, c);
        quoted += "}";
        // The CON key after the quoted value shows that parsing goes on at the right place behind
        // the closing brace.
        EXPECT_EQ(connected_file("ENG=sqlite;DBF=" + quoted + ";CON=c"), file);
        EXPECT_EQ(access(file.c_str(), F_OK), 0) << "the file of exactly that name";
    }
}

TEST_F(KeywordForm, ErrorsNameTheProblemAndNeverThePassword) {
    const std::string secret = "Pa55w0rd-xyzzy";
    std::string f = dir.file("e.db");
    struct {
        std::string params;
        int32_t code;
        const char *says;
    } cases[] = {
        {"UID=u;PWD=" + secret + ";DBX=" + f, CLI_E_PARAM_UNKNOWN_KEY, "'DBX'"},
        {"PWD=" + secret + ";" + secret, CLI_E_PARAM_SYNTAX, "not KEY=value"},
        {secret + ";DBF=" + f, CLI_E_PARAM_SYNTAX, "part 1"},
        {"PWD={" + secret + ";DBF=" + f, CLI_E_PARAM_SYNTAX, "PWD has no closing"},
        {"PWD={" + secret + "}x;DBF=" + f, CLI_E_PARAM_SYNTAX, "closing '}' of PWD"},
        {"PWD=" + secret + "};DBF=" + f, CLI_E_PARAM_SYNTAX, "value of PWD holds a brace"},
        {"PWD=" + secret + ";PWD=" + secret + ";DBF=" + f, CLI_E_PARAM_DUPLICATE_KEY, "PWD"},
        {"=" + secret + ";DBF=" + f, CLI_E_PARAM_SYNTAX, "without a key"},
        {"PWD=" + secret, CLI_E_NO_DATABASE, "DBF or DBN"},
        {"PWD=" + secret + ";DBF=", CLI_E_NO_DATABASE, "DBF or DBN"},
        {"PWD=" + secret + ";ENG=oracle9;DBF=" + f, CLI_E_UNKNOWN_ENGINE, "'oracle9'"},
        {"PWD=" + secret + ";DBF=" + f + ";DBN=x", CLI_E_PARAM_CONFLICT, "not both"},
        {"PWD=" + secret + ";DBN=never_started_anywhere", CLI_E_UNKNOWN_DBN,
         "never_started_anywhere"},
        {"PWD=" + secret + ";DBF=" + dir.file("no/such/dir.db"), CLI_E_ENGINE_BASE - 14,
         "cannot open"},
    };
    // Each case must fail with its own code and a message that names the problem, while the secret
    // stays out even where it stands in the place of a key or is the malformed part. The last code
    // is the engine base less 14, SQLite's result code for a file it cannot open.
    for (auto &c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(s.connect(c.params), nullptr);
        EXPECT_EQ(s.code(), c.code);
        std::string m = s.message();
        EXPECT_NE(m.find(c.says), std::string::npos) << m;
        EXPECT_EQ(m.find(secret), std::string::npos) << m;
        // The whole fixed field of 70 bytes is searched, not just the text up to its end. The
        // first eight characters, Pa55w0rd, are enough for a match, so a password cut off at the
        // field's end is found too.
        EXPECT_EQ(std::string(s.ca.sqlerrmc, 70).find(secret.substr(0, 8)), std::string::npos);
    }
}

TEST_F(KeywordForm, PostgresqlFailureShowsNoPassword) {
    /* libpq repeats a token of the URI that it cannot decode: a password
     * there with such a token is refused before libpq sees it, by a
     * message that shows none of it. */
    const std::string secret = "Pa55w0rd-pg-xyzzy";
    // The %zz is no valid percent escape, because z is not a hexadecimal digit, so a URI holding
    // it cannot be decoded.
    const std::string bad = "Pa55%zz-pg-xyzzy";
    struct {
        std::string params;
        std::string secret;
        int32_t code;
    } cases[] = {
        {"UID=u;PWD=" + secret + ";ENG=postgres;DBF=//127.0.0.1:1/x", secret, CLI_E_PG_CONNECT},
        {"ENG=postgres;DBF=//u:" + bad + "@127.0.0.1:1/x", bad, CLI_E_PARAM_SYNTAX},
        {"ENG=postgres;DBF=//127.0.0.1:1/x?password=" + bad, bad, CLI_E_PARAM_SYNTAX},
        {"ENG=postgres;DBF=//127.0.0.1:1/x?sslmode=disable&password=" + bad + "&user=u", bad,
         CLI_E_PARAM_SYNTAX},
        {"PWD=" + secret + ";ENG=postgres;DBF=//u:" + secret + "@127.0.0.1:1/x?password=" + bad,
         bad, CLI_E_PARAM_SYNTAX},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(s.connect(c.params), nullptr);
        // A build or machine without the PostgreSQL engine answers with the unavailable code, and
        // the checks on the message below hold for that answer as well.
        EXPECT_TRUE(s.code() == CLI_E_ENGINE_UNAVAILABLE || s.code() == c.code)
            << s.code() << " " << s.message();
        std::string m = s.message();
        EXPECT_EQ(m.find(c.secret), std::string::npos) << m;
        EXPECT_EQ(m.find(secret), std::string::npos) << m;
        // The broken escape is looked for by itself, since a message could repeat that token
        // without the rest of the password.
        EXPECT_EQ(m.find("%zz"), std::string::npos) << m;
    }
}

TEST_F(KeywordForm, UserAndPasswordAreNotCheckedBySqlite) {
    EXPECT_NE(s.connect("UID=anyone;PWD=anything;DBF=" + dir.file("u.db")), nullptr);
    // The same file opens again with no UID or PWD, so the first pair left no condition on it.
    EXPECT_NE(s.connect("DBF=" + dir.file("u.db")), nullptr);
}

TEST_F(KeywordForm, MemoryDatabaseIsPrivate) {
    ASSERT_NE(s.connect("ENG=sqlite;DBF=:memory:;CON=m1"), nullptr);
    ASSERT_EQ(s.run("CREATE TABLE only_here(a)"), 0);
    ASSERT_NE(s.connect("ENG=sqlite;DBF=:memory:;CON=m2"), nullptr);
    // The new connection is now the current one, and its own empty database has no such table:
    // SQLite's general error 1, taken off the engine base.
    EXPECT_EQ(s.run("SELECT * FROM only_here"), CLI_E_ENGINE_BASE - 1);
    ASSERT_EQ(s.switch_to("m1"), 0);
    // The table is still there on m1, so the failure above came from separate databases and not
    // from a lost table.
    EXPECT_EQ(s.run("SELECT * FROM only_here"), 0);
}

/* cli_parse_params on the positional form. */
class PositionalForm : public ::testing::Test {
protected:
    Session s;
    std::string parse(const std::string &text) {
        char *k = cli_parse_params(&s.ca, text.c_str(), 0, 0, 0);
        if (!k) return "<" + std::to_string(s.code()) + ">";
        // The text is copied before cli_release_params gives it back. Text with four empty fields
        // is a success that yields an empty string, not null.
        std::string r = k;
        EXPECT_EQ(s.code(), 0);
        cli_release_params(k);
        return r;
    }
};

TEST_F(PositionalForm, FieldsBecomeKeysEmptyOnesLeftOut) {
    struct {
        const char *text;
        const char *keywords;
    } cases[] = {
        {"u1,,d1,c1", "UID=u1;DBF=d1;CON=c1"},
        {"u,p,/data/app.db,", "UID=u;PWD=p;DBF=/data/app.db"},
        {",,,", ""},
        {",,db,", "DBF=db"},
        {"{a,b},{p;w},{x{y}}z},{n m}", "UID={a,b};PWD={p;w};DBF={x{y}}z};CON=n m"},
        {" u , p , d , c ", "UID=u;PWD=p;DBF=d;CON=c"},
        {"{ u },p,d,c", "UID={ u };PWD=p;DBF=d;CON=c"},
        {"u,p=w,d,c", "UID=u;PWD=p=w;DBF=d;CON=c"},
    };
    // Braces are written anew only where the keyword form needs them: {n m} loses its pair, while
    // { u } keeps it because the outer blanks would be trimmed. The field {x{y}}z} means x{y}z and
    // is quoted again with its } doubled.
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text), c.keywords);
    }
}

TEST_F(PositionalForm, ConvertedTextConnects) {
    TempDir dir;
    std::string db = dir.file("pos,itional.db");
    // The password carries ;PWD=x and the path a comma, so either would split the text if the
    // conversion dropped its quoting.
    std::string text = "user,{secret;PWD=x},{" + db + "},conn1";
    char *k = cli_parse_params(&s.ca, text.c_str(), 0, 0, 0);
    ASSERT_NE(k, nullptr);
    EXPECT_NE(cli_connect(&s.ca, k), nullptr) << s.message();
    cli_release_params(k);
    EXPECT_EQ(access(db.c_str(), F_OK), 0);
    // The connection was named conn1; finding it as CONN1 also shows that case does not matter in
    // the name.
    EXPECT_EQ(s.switch_to("CONN1"), 0) << "the name came through";
}

TEST_F(PositionalForm, StartedDatabaseNameBecomesDbn) {
    TempDir dir;
    std::string db = dir.file("posdbn_started.db");
    // The database is started under its file name without directory and suffix, posdbn_started,
    // which is the name the third field is then matched against.
    cli_load_database(&s.ca, db.c_str());
    ASSERT_EQ(s.code(), 0) << s.message();
    EXPECT_EQ(parse("u,,posdbn_started,"), "UID=u;DBN=posdbn_started");
    // The match ignores case, but the caller's spelling is passed on unchanged.
    EXPECT_EQ(parse("u,,POSDBN_STARTED,"), "UID=u;DBN=POSDBN_STARTED");
    EXPECT_EQ(parse("u,,posdbn_other,"), "UID=u;DBF=posdbn_other");
    cli_unload_database(&s.ca, "DBN=posdbn_started");
    ASSERT_EQ(s.code(), 0);
    // The choice depends on what is running at the time of the call: once unloaded, the same text
    // gives DBF again.
    EXPECT_EQ(parse("u,,posdbn_started,"), "UID=u;DBF=posdbn_started");
}

TEST_F(PositionalForm, ErrorsNeverShowThePassword) {
    const std::string secret = "hunter2-secret";
    struct {
        std::string text;
        int32_t code;
        const char *says;
    } cases[] = {
        {"u," + secret + ",d", CLI_E_PARAM_POSITIONAL, "it has 2"},
        {"u," + secret + ",d,c,e", CLI_E_PARAM_POSITIONAL, "it has 4"},
        {"u,pa," + secret + ",d,c", CLI_E_PARAM_POSITIONAL, "three commas"},
        {"u,{" + secret + ",d,c", CLI_E_PARAM_SYNTAX, "password (field 2)"},
        {"u,{" + secret + "}x,d,c", CLI_E_PARAM_SYNTAX, "password (field 2)"},
        {"u," + secret + "},d,c", CLI_E_PARAM_SYNTAX, "password (field 2)"},
        {secret, CLI_E_PARAM_POSITIONAL, "it has 0"},
    };
    // The wrong-count messages give the number of commas found, so u,secret,d has 2. An unquoted
    // comma in the password shifts the fields, as in the case with 4, so no field's content can be
    // shown; quoting errors name the field by its position instead.
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text), "<" + std::to_string(c.code) + ">");
        std::string m = s.message();
        EXPECT_NE(m.find(c.says), std::string::npos) << m;
        EXPECT_EQ(m.find(secret), std::string::npos) << m;
    }
    EXPECT_EQ(cli_parse_params(&s.ca, nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(s.code(), CLI_E_BAD_ARGUMENT);
    // Releasing null has to be harmless; the test only needs to get past this call.
    cli_release_params(nullptr);
}

TEST(ParamsWithoutContext, AnswersNotStarted) {
    SQLCA ca;
    // The area is merely zeroed and no session is started on it, yet the call must still leave its
    // error code there.
    memset(&ca, 0, sizeof ca);
    EXPECT_EQ(cli_parse_params(&ca, "u,p,d,c", 0, 0, 0), nullptr);
    EXPECT_EQ(ca.sqlcode, CLI_E_NOT_STARTED);
}
