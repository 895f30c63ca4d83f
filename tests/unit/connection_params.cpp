// The connection-parameter text of a connect, built in both forms: which
// form a database text selects, how absent arguments are left out, and
// that values which could be read as separators are braced.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "connect/hli_connection.h"

namespace {

struct params_case {
    const char *what;
    const char *database, *user, *password, *name;
    int form;
    const char *text;
};

const params_case cases[] = {
    // Keyword form: a database text with a colon.
    {"worked keyword example", "e1:c:\\d\\x.db", "u1", nullptr, nullptr, 1,
     "UID=u1;ENG=e1;DBF=c:\\d\\x.db"},
    {"every part", "sqlite:/data/app.db", "u", "p", "c1", 1,
     "UID=u;PWD=p;ENG=sqlite;DBF=/data/app.db;CON=c1"},
    {"no user: no leading separator", "sqlite:/a.db", nullptr, "p", nullptr, 1,
     "PWD=p;ENG=sqlite;DBF=/a.db"},
    {"database only", "sqlite:/a.db", nullptr, nullptr, nullptr, 1,
     "ENG=sqlite;DBF=/a.db"},
    {"database and name", "sqlite::memory:", nullptr, nullptr, "k", 1,
     "ENG=sqlite;DBF=:memory:;CON=k"},
    {"split at the first colon only", "e:c:\\x:y", "u", "p", nullptr, 1,
     "UID=u;PWD=p;ENG=e;DBF=c:\\x:y"},
    {"drive letter becomes the engine", "c:\\data\\x.db", "u", nullptr, nullptr, 1,
     "UID=u;ENG=c;DBF=\\data\\x.db"},
    {"empty engine and file", ":", "u", "p", nullptr, 1, "UID=u;PWD=p;ENG=;DBF="},
    {"empty user and password are given", "sqlite:/a.db", "", "", nullptr, 1,
     "UID=;PWD=;ENG=sqlite;DBF=/a.db"},
    // Positional form: no database text, or one without a colon.
    {"worked positional example", "d1", "u1", nullptr, "c1", 0, "u1,,d1,c1"},
    {"every field", "app.db", "u", "p", "c", 0, "u,p,app.db,c"},
    {"no database text", nullptr, "u", "p", "c", 0, "u,p,,c"},
    {"no database text and no name", nullptr, "u", "p", nullptr, 0, "u,p,,"},
    {"nothing at all", nullptr, nullptr, nullptr, nullptr, 0, ",,,"},
    {"empty database text", "", "u", "p", nullptr, 0, "u,p,,"},
    // Values that could add or change keys are braced, in both forms.
    {"user adding a key", "sqlite:/a.db", "u;DBF=/evil.db", "p", nullptr, 1,
     "UID={u;DBF=/evil.db};PWD=p;ENG=sqlite;DBF=/a.db"},
    {"password with a semicolon", "sqlite:/a.db", "u", "x;CON=k", nullptr, 1,
     "UID=u;PWD={x;CON=k};ENG=sqlite;DBF=/a.db"},
    {"file name with a semicolon", "sqlite:/tmp/a;b.db", nullptr, nullptr, nullptr, 1,
     "ENG=sqlite;DBF={/tmp/a;b.db}"},
    {"engine with a comma", "a,b:/x.db", nullptr, nullptr, nullptr, 1,
     "ENG={a,b};DBF=/x.db"},
    {"name with braces", "sqlite:/a.db", nullptr, nullptr, "{k}", 1,
     "ENG=sqlite;DBF=/a.db;CON={{k}}}"},
    {"closing brace doubled", "sqlite:/a.db", "u", "p}q", nullptr, 1,
     "UID=u;PWD={p}}q};ENG=sqlite;DBF=/a.db"},
    {"leading and trailing blanks", "sqlite:/a.db", " u", "p ", nullptr, 1,
     "UID={ u};PWD={p };ENG=sqlite;DBF=/a.db"},
    {"inner blank and equals sign stay as they are", "sqlite:/my dir/a.db", "a=b", "p q",
     nullptr, 1, "UID=a=b;PWD=p q;ENG=sqlite;DBF=/my dir/a.db"},
    {"positional user with a comma", "d.db", "u,x", "p", nullptr, 0, "{u,x},p,d.db,"},
    {"positional password moving the database", nullptr, "u", "p,/evil.db,", "c", 0,
     "u,{p,/evil.db,},,c"},
    {"positional name with a semicolon", "d.db", "u", "p", "c;x", 0, "u,p,d.db,{c;x}"},
    {"positional database with a brace", "a}b.db", "u", "p", nullptr, 0, "u,p,{a}}b.db},"},
    {"positional blank password", "d.db", "u", " ", nullptr, 0, "u,{ },d.db,"},
    {"tab at the end", "d.db", "u\t", "p", nullptr, 0, "{u\t},p,d.db,"},
};

TEST(ConnectionParams, BuildsBothFormsAndBracesRiskyValues) {
    for (const params_case &c : cases) {
        SCOPED_TRACE(c.what);
        char out[HLI_PARAMS_SIZE];
        memset(out, 'X', sizeof out);
        EXPECT_EQ(c.form, hli_build_params(out, c.database, c.user, c.password, c.name));
        EXPECT_STREQ(c.text, out);
    }
}

TEST(ConnectionParams, LeavesTheArgumentsAsTheyWere) {
    char database[] = "sqlite:/a.db";
    char out[HLI_PARAMS_SIZE];
    hli_build_params(out, database, "u", "p", "c");
    EXPECT_STREQ("sqlite:/a.db", database);
}

// The text has room for 511 characters and its NUL; a longer one is refused
// and nothing is written past the buffer.
TEST(ConnectionParams, RefusesATextThatDoesNotFit) {
    struct guarded {
        char out[HLI_PARAMS_SIZE];
        char guard[16];
    } g;
    memset(&g, 'G', sizeof g);

    std::string fits(HLI_PARAMS_SIZE - 1 - 3, 'd');  // positional: three commas
    EXPECT_EQ(0, hli_build_params(g.out, fits.c_str(), nullptr, nullptr, nullptr));
    EXPECT_EQ(std::string(",,") + fits + ",", g.out);

    std::string one_more = fits + "d";
    EXPECT_EQ(-1, hli_build_params(g.out, one_more.c_str(), nullptr, nullptr, nullptr));

    // Braces and doubled closing braces count: 258 braces become 518 characters.
    std::string braces = "x:" + std::string(258, '}');
    EXPECT_EQ(-1, hli_build_params(g.out, braces.c_str(), "u", "p", "c"));
    for (char c : g.guard) EXPECT_EQ('G', c);

    // The longest texts the interpreter can pass without braces fit.
    std::string name(30, 'n');
    std::string database = "e:" + std::string(258, 'f');
    EXPECT_EQ(1, hli_build_params(g.out, database.c_str(), name.c_str(), name.c_str(),
                                  name.c_str()));
    EXPECT_EQ(373u, strlen(g.out));
}

}  // namespace
