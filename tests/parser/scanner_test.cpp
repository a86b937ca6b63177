// The scanner's token classes, values and positions.
#include <gtest/gtest.h>

#include <cmath>

#include "kiv/parser/grammar.h"
#include "kiv/parser/scanner.h"
#include "tests/parser/parser_fixture.h"

using namespace kiv::parser;

namespace {

// The expected first token of a statement made of one token.
struct Expect {
    const char* text;
    int cls;
    const char* value;   // the token's text
    double number;       // its value, for numbers and literals
};

// Each text scanned on its own must give exactly its token plus the end token ENDJB, with no
// message; quotes are removed and doubled quotes collapse, e.g. 'say ''hi''' gives say 'hi'. Dates
// count days from 01JAN1960 (01JAN1960 is 0, 02jan60 is 1), times count seconds (10:30 is 10*3600
// + 30*60 = 37800), and datetimes combine both (02JAN1960:00:01 is 86400 + 60 = 86460).
TEST(Scanner, TokenClasses) {
    const KivParserTables block = parser_test::table_block();
    const Grammar g(block);
    // An empty problem() means the grammar accepted the tables; otherwise nothing after this would
    // be meaningful.
    ASSERT_EQ(g.problem(), "");
    const int EQ = g.punctuation('=');
    const Expect cases[] = {
        {"agegrp", NAMEX, "agegrp", 0},
        {"_Under_", NAMEX, "_Under_", 0},
        {"'age group'n", VLITERAL, "age group", 0},
        {"\"it's\"", QS, "it's", 0},
        {"'say ''hi'''", QS, "say 'hi'", 0},
        {"42", INT, "42", 42},
        {"3.5", NBR, "3.5", 3.5},
        {".5", NBR, ".5", 0.5},
        {"1e-3", NBR, "1e-3", 0.001},
        {"2.5E+4", NBR, "2.5E+4", 25000},
        {"cancer.deaths", COMPOUND, "cancer.deaths", 0},
        {"best8.", FMT, "best8.", 0},
        {"best8.2", FMT, "best8.2", 0},
        {"$char10.", FMT, "$char10.", 0},
        {"'01JAN1960'd", DATE, "01JAN1960", 0},
        {"'02jan60'D", DATE, "02jan60", 1},
        {"'01MAR2000'd", DATE, "01MAR2000", 14670},
        {"'10:30't", TIME, "10:30", 37800},
        {"'10:30:15.5'T", TIME, "10:30:15.5", 37815.5},
        {"'02JAN1960:00:01'dt", DATETIME, "02JAN1960:00:01", 86460},
        {".", MISSING, ".", NAN},
        {"._", MISSING, "._", NAN},
        {".a", MISSING, ".A", NAN},
        {"8x", INVALID, "8x", 0},
        {"@", INVALID, "@", 0},
        {"é", INVALID, "é", 0},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.text);
        std::vector<std::string> errors;
        // The callback collects scanner messages instead of reporting them, so a case fails when
        // any appear.
        auto tokens = scan_statement(e.text, 1, 1, g, [&](int, int, const std::string& m) { errors.push_back(m); });
        EXPECT_TRUE(errors.empty());
        ASSERT_EQ(tokens.size(), 2u);
        EXPECT_EQ(tokens[0].cls, e.cls);
        EXPECT_EQ(tokens[0].text, e.value);
        // NaN never compares equal, so missing values are checked with isnan.
        if (std::isnan(e.number)) EXPECT_TRUE(std::isnan(tokens[0].value));
        else EXPECT_DOUBLE_EQ(tokens[0].value, e.number);
        EXPECT_EQ(tokens[1].cls, ENDJB);
    }
    (void)EQ;
}

// The 11 tokens are alpha, =, -0.5, x1, -, x3, a, -, -, b and the end token: only the minus right
// after = joins the number, while in a--b each minus is its own punctuation token.
TEST(Scanner, SignsBelongToNumbersOnlyAfterEquals) {
    const KivParserTables block = parser_test::table_block();
    const Grammar g(block);
    auto none = [](int, int, const std::string&) {};
    auto t = scan_statement("alpha=-0.5 x1-x3 a--b", 1, 1, g, none);
    ASSERT_EQ(t.size(), 11u);
    EXPECT_EQ(t[2].cls, NBR);
    EXPECT_DOUBLE_EQ(t[2].value, -0.5);
    EXPECT_EQ(t[4].cls, g.punctuation('-'));
    EXPECT_EQ(t[7].cls, g.punctuation('-'));
    EXPECT_EQ(t[8].cls, g.punctuation('-'));
}

// Lookup is case-insensitive ("Missing") and accepts second forms such as "m" and "plot"; 0 means
// not a keyword, which holds for the literal "m$", for token class names and for ordinary names.
TEST(Scanner, KeywordsAndTheirSecondForms) {
    const KivParserTables block = parser_test::table_block();
    const Grammar g(block);
    EXPECT_EQ(g.keyword("velmora"), 83);
    EXPECT_EQ(g.keyword("Missing"), 57);   // the keyword, not the token class
    EXPECT_EQ(g.keyword("m"), 54);         // M$
    EXPECT_EQ(g.keyword("plot"), 66);      // PLOT$
    EXPECT_EQ(g.keyword("distribution"), 41);
    EXPECT_EQ(g.keyword("multiplier"), 59);
    EXPECT_EQ(g.keyword("m$"), 0);
    EXPECT_EQ(g.keyword("namex"), 0);      // token class names are not keywords
    EXPECT_EQ(g.keyword("agegrp"), 0);
}

TEST(Scanner, PositionsAcrossLines) {
    const KivParserTables block = parser_test::table_block();
    const Grammar g(block);
    auto none = [](int, int, const std::string&) {};
    auto t = scan_statement("strata /* note */ a\n   b", 7, 4, g, none);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].line, 7);
    EXPECT_EQ(t[0].column, 4);
    EXPECT_EQ(t[1].column, 22);
    EXPECT_EQ(t[2].line, 8);
    EXPECT_EQ(t[2].column, 4);
    EXPECT_EQ(t[3].line, 8);   // the end of the statement follows the last character
    EXPECT_EQ(t[3].column, 5);
}

}  // namespace
