// Syntax errors: one clear message with line, column, what was expected and
// how the statement was repaired; the repaired statement still fills the
// parse result; the status is non-zero.
#include <gtest/gtest.h>

#include "tests/parser/parser_fixture.h"

using namespace parser_test;

namespace {

struct Repair {
    std::string statement;         // the second statement of the step (after "velmora data=study")
    int column;                    // where the error is reported
    std::vector<std::string> says; // fragments of the message
    std::vector<int> bits;         // bits the repaired step must have
};

const Repair kRepairs[] = {
    // misspelt keywords are read as the keyword they resemble
    {"velmora data=study method=direkt", 27, {"found \"direkt\"", "DIRECT, INDIRECT or MH", "taken for DIRECT"}, {9, 11}},
    {"velmora data=study methd=direct", 20, {"\"methd\" was taken for METHOD"}, {9, 11}},
    {"velmora data=study method=indirect cl=poison", 39, {"taken for POISSON"}, {9, 12, 42}},
    {"strta agegrp / stats", 1, {"\"strta\" was taken for STRATA"}, {52}},
    {"strata agegrp / stat", 17, {"taken for STATS"}, {52}},
    {"popualtion event=deaths", 1, {"taken for POPULATION"}, {20}},
    // incomplete statements: the missing part is assumed
    {"population group= event=deaths", 19, {"found \"event\" where a name was expected", "<name> was assumed"}, {20}},
    {"population group=", 18, {"found the end of the statement", "<name> was assumed"}, {20}},
    {"strata agegrp / stats(cl=normal", 32, {"\")\" was assumed"}, {52}},
    {"velmora data=study alpha=", 26, {"<integer> was assumed"}, {}},
    {"velmora data=study method=indirect(af", 38, {"\")\" was assumed"}, {9, 12, 14}},
    // words that do not belong are ignored
    {"velmora data=study method=direct(af)", 33, {"\"( af )\" was ignored"}, {9, 11}},
    {"velmora data=study = = = method=mh", 20, {"was ignored"}, {9, 13}},
    {"velmora data=study method=direct cl=normal normal", 44, {"\"normal\" was ignored"}, {9, 11}},
    {"population rate(multiplier=10)=rate", 17, {"found \"multiplier\" where MULT was expected"}, {20}},
    {"strata agegrp @ sex", 15, {"found \"@\""}, {}},
};

TEST(Repair, OneClearErrorAndARepairedParse) {
    for (const Repair& r : kRepairs) {
        SCOPED_TRACE(r.statement);
        auto p = parse({"velmora data=study", r.statement});
        EXPECT_EQ(p->status, kiv::parser::kParseSyntaxError);
        const auto errors = p->env.errors();
        ASSERT_EQ(errors.size(), 1u);
        const Message& m = errors[0];
        EXPECT_EQ(m.line, 2);
        EXPECT_EQ(m.column, r.column) << m.text;
        EXPECT_EQ(m.text.rfind("Syntax error: found ", 0), 0u) << m.text;
        for (const auto& s : r.says) EXPECT_NE(m.text.find(s), std::string::npos) << m.text << "\n  lacks: " << s;
        for (int b : r.bits) EXPECT_TRUE(p->bit(b)) << "bit " << b << ": " << m.text;
    }
}

TEST(Repair, RepairedValuesArePlausible) {
    // the variable after the missing one is still read
    auto p = parse({"velmora data=study", "population group= event=deaths"});
    EXPECT_EQ(p->numbers(kSlotPopEvent), std::vector<int>{10});
    // an assumed name is not looked up: no second error
    EXPECT_EQ(p->env.errors().size(), 1u);
}

TEST(Repair, UnknownStatementIsSkipped) {
    auto p = parse({"velmora data=study method=direct", "title 'Deaths'", "strata agegrp"});
    EXPECT_EQ(p->status, kiv::parser::kParseSyntaxError);
    ASSERT_EQ(p->env.errors().size(), 1u);
    EXPECT_EQ(p->env.errors()[0].text.rfind("Statement TITLE is not valid here; the statements are", 0), 0u)
        << p->env.errors()[0].text;
    EXPECT_EQ(p->numbers(kSlotStrata), std::vector<int>{3});   // the statements after it are parsed
}

TEST(Repair, ErrorsFarApartAreEachReported) {
    auto p = parse({"velmora data=study methd=direct cl=nromal alpha=0.1 stat=rsik"});
    EXPECT_EQ(p->env.errors().size(), 3u);
    EXPECT_TRUE(p->bit(kBitDirect));
    EXPECT_DOUBLE_EQ(p->slot(kSlotAlpha).number, 0.1);
    EXPECT_TRUE(p->bit(kBitStatRisk));   // rsik: RISK
}

TEST(Repair, ErrorsInSeveralStatementsAreEachReported) {
    auto p = parse({"velmora data=study method=direkt", "population group=", "strata agegrp / stats(cl=normal"});
    const auto errors = p->env.errors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].line, 1);
    EXPECT_EQ(errors[1].line, 2);
    EXPECT_EQ(errors[2].line, 3);
}

TEST(Repair, LexicalErrorsAreReported) {
    struct Lex {
        const char* statement;
        const char* says;
    };
    const Lex cases[] = {
        {"population group(exposed='open)=sex", "The quoted string that begins here is not closed."},
        {"reference reftotal='31FEB2020'd", "is not a valid date"},
        {"reference reftotal='25:61't", "is not a valid time"},
        {"strata 'a'n abcdefghijabcdefghijabcdefghijabcdefghij", "longer than 32 characters"},
        {"strata /* open comment", "not closed with */"},
    };
    for (const Lex& l : cases) {
        SCOPED_TRACE(l.statement);
        auto p = parse({"velmora data=study", l.statement});
        EXPECT_NE(p->status, 0);
        ASSERT_GE(p->env.errors().size(), 1u);
        EXPECT_NE(p->env.errors()[0].text.find(l.says), std::string::npos) << p->env.errors()[0].text;
    }
}

}  // namespace
