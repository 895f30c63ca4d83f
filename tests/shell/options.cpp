/*
 * options.cpp - the command line of tarvsh.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

// Feeds word lists to tsh_parse_options and checks the tsh_options it fills, with no shell
// started. parse builds a C argument vector from the words; it returns 0 for a usable command line
// and 2 for a usage error, whose text is left in err. The argv pointers reach into the by-value
// args, so they are valid only until parse returns.
int parse(std::vector<std::string> args, tsh_options *o, std::string *err) {
    std::vector<char *> argv;
    static char prog[] = "tarvsh";
    argv.push_back(prog);
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return tsh_parse_options((int)args.size() + 1, argv.data(), o, err);
}

TEST(Options, InputsKeepTheirOrder) {
    tsh_options o;
    std::string err;
    // Eight words give five inputs: -e is a flag, -- only ends the options, and the first -c takes
    // COMMIT as its value.
    ASSERT_EQ(parse({"-e", "a.tsql", "-c", "COMMIT", "-cROLLBACK", "-", "--", "-c"}, &o, &err), 0)
        << err;
    EXPECT_TRUE(o.stop_on_error);
    ASSERT_EQ(o.inputs.size(), 5u);
    EXPECT_FALSE(o.inputs[0].is_command);
    EXPECT_EQ(o.inputs[0].text, "a.tsql");
    EXPECT_TRUE(o.inputs[1].is_command);
    EXPECT_EQ(o.inputs[1].text, "COMMIT");
    EXPECT_EQ(o.inputs[2].text, "ROLLBACK");
    EXPECT_FALSE(o.inputs[3].is_command);
    EXPECT_EQ(o.inputs[3].text, "-");
    EXPECT_FALSE(o.inputs[4].is_command); /* after --, a script named -c */
    EXPECT_EQ(o.inputs[4].text, "-c");
}

TEST(Options, VariablesAndNull) {
    tsh_options o;
    std::string err;
    // The first '=' splits name from value, so a=1=2 gives 1=2; b= is an empty string, while c
    // without '=' is null.
    ASSERT_EQ(parse({"-v", "a=1=2", "-vb=", "-v", "c"}, &o, &err), 0) << err;
    ASSERT_EQ(o.presets.size(), 3u);
    EXPECT_EQ(o.presets[0].name, "a");
    EXPECT_EQ(o.presets[0].value, "1=2");
    EXPECT_FALSE(o.presets[0].is_null);
    EXPECT_EQ(o.presets[1].value, "");
    EXPECT_FALSE(o.presets[1].is_null);
    EXPECT_TRUE(o.presets[2].is_null);
    EXPECT_TRUE(o.inputs.empty());
}

TEST(Options, HelpAndVersion) {
    tsh_options o;
    std::string err;
    ASSERT_EQ(parse({"--help"}, &o, &err), 0);
    EXPECT_TRUE(o.help);
    // The same o is parsed into again, so help must be reset from the call before.
    ASSERT_EQ(parse({"--version"}, &o, &err), 0);
    EXPECT_TRUE(o.version);
    EXPECT_FALSE(o.help);
}

TEST(Options, UsageErrorsSayWhatIsWrong) {
    struct {
        std::vector<std::string> args;
        const char *mentions;
    } cases[] = {
        {{"-x"}, "-x"},
        {{"--verbose"}, "--verbose"},
        {{"-c"}, "-c"},
        {{"-v"}, "-v"},
        {{"-v", "=1"}, "not a variable name"},
        {{"-v", "a b=1"}, "a b"},
    };
    for (const auto &c : cases) {
        tsh_options o;
        std::string err;
        EXPECT_EQ(parse(c.args, &o, &err), 2) << c.args[0];
        // Only a fragment is matched, so the rest of the message may be reworded.
        EXPECT_NE(err.find(c.mentions), std::string::npos) << err;
    }
}

} // namespace
