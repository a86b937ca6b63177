// Random token sequences through the parser: every one must end, with a
// status, without a crash (run this under the sanitizer build too).
#include <gtest/gtest.h>

#include <random>

#include "tests/parser/parser_fixture.h"

using namespace parser_test;

namespace {

// Vocabulary for the random statements: the language's keywords, names and literals of each kind,
// some punctuation listed more than once so it is drawn more often, and broken tokens such as
// unclosed quotes and comment markers.
const char* const kWords[] = {
    "velmora", "data", "refdata", "method", "m", "direct", "indirect", "mh", "af", "stat", "rate", "risk",
    "mult", "multiplier", "cl", "normal", "none", "lognormal", "poisson", "gamma", "type", "average",
    "conservative", "alpha", "effect", "ratio", "diff", "plots", "plot", "only", "display", "index", "level",
    "strata", "stratum", "horizontal", "vertical", "dist", "distribution", "smr", "all", "population", "group",
    "order", "formatted", "internal", "exposed", "event", "total", "popevent", "reference", "refrate",
    "refrisk", "refevent", "reftotal", "missing", "stats", "by", "descending", "notsorted", "numeric",
    "character", "char", "_all_", "_numeric_", "_character_", "_char_", "proc",
    // names, literals, punctuation and junk
    "agegrp", "x1", "x3", "sex", "state", "nope", "study", "cancer.deaths", "best8.", "$char10.",
    "'age group'n", "'text'", "\"a\"\"b\"", "12", "0.05", "1e3", "-3", "'01jan2020'd", "'10:30't",
    "'01jan2020:10:30'dt", ".", ".a", "(", ")", "(", ")", "-", "--", "/", ":", "=", "=", "=", "@", ";", "'open",
    "/*", "*/", "$", "8x", "''n", "'99xyz99'd",
};

std::string random_statement(std::mt19937& rng) {
    std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
    std::uniform_int_distribution<int> length(0, 24);
    std::uniform_int_distribution<int> space(0, 3);
    std::string s;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) {
        s += kWords[word(rng)];
        // A first draw of 0 joins the words with nothing; otherwise a second draw picks a newline
        // when it is 1, else a space.
        s += space(rng) == 0 ? "" : space(rng) == 1 ? "\n" : " ";
    }
    return s;
}

TEST(Fuzz, RandomTokenSequencesEnd) {
    // A fixed seed makes every run draw the same sequences, so a failure repeats.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> statements(1, 5);
    std::uniform_int_distribution<int> coin(0, 1);
    int errors = 0;
    for (int step = 0; step < 3000; ++step) {
        std::vector<std::string> st;
        // About half the steps begin with "velmora data=study" followed by random words; the rest
        // are random from the first statement on.
        if (coin(rng)) st.push_back("velmora data=study " + random_statement(rng));
        for (int k = statements(rng); k > 0; --k) st.push_back(random_statement(rng));
        // trace takes the values 0 and 3. Every hundredth step is parsed with both values; the
        // others are parsed only with 0 because of the break.
        for (int trace = 0; trace < 4; trace += 3) {
            auto p = parse(st, step % 100 == 0 ? trace : 0);
            const int s = p->status;
            // Only the three known statuses are allowed.
            ASSERT_TRUE(s == 0 || s == kiv::parser::kParseSyntaxError || s == kiv::parser::kParseDataError)
                << "status " << s;
            if (s != 0) ++errors;
            if (step % 100 != 0) break;
        }
    }
    // Across the 3000 steps, more than 1000 parses must fail.
    EXPECT_GT(errors, 1000);   // the sequences are mostly wrong: the repair paths ran
}

TEST(Fuzz, LongGarbageStatement) {
    std::string s = "velmora data=study";
    for (int i = 0; i < 3000; ++i) s += " = ( @ method";
    auto p = parse({s});
    EXPECT_EQ(p->status, kiv::parser::kParseSyntaxError);
    // 3000 repeated garbage groups must still give the syntax error status, with at most 60 error
    // messages.
    EXPECT_LE(p->env.errors().size(), 60u);
}

}  // namespace
