// Statements and the option bits and slots they must produce.
//
// The fake DATA= data set STUDY has the variables, in order:
//   1 state$  2 sex$  3 agegrp  4 x1  5 x2  6 x3  7 y01  8 y02  9 name$
//   10 deaths  11 pop  12 rate  13 group$  14 'age group'$  15 year
// ($ marks a character variable).
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/parser/parser_fixture.h"
#include "velmora/syntax/zgetnmr.h"

using namespace parser_test;

namespace {

// One step and everything it must produce; fields left empty must stay empty in the result, apart
// from the exceptions in the slot loop below.
struct Case {
    std::vector<std::string> statements;   // after "velmora data=study" unless they start with VELMORA
    // Compared against the full set of bits 0 to 63, so any extra bit fails the case.
    std::vector<int> bits = {};            // exactly these option bits
    std::vector<std::pair<int, double>> numbers = {};
    std::vector<std::pair<int, std::vector<int>>> lists = {};
    std::vector<std::pair<int, std::string>> texts = {};
};

// Inclusive at both ends: range(1, 9) gives 1 to 9.
std::vector<int> range(int a, int b) {
    std::vector<int> v;
    for (int i = a; i <= b; ++i) v.push_back(i);
    return v;
}

// Joins the statements for SCOPED_TRACE, so a failing case shows its step.
std::string describe(const Case& c) {
    std::string s;
    for (const auto& st : c.statements) s += st + "; ";
    return s;
}

// Variable numbers follow STUDY's order: "sex-numeric-name" keeps the numeric variables from 2 to
// 9, i.e. 3 to 8; "sex-character-pop" keeps the character ones from 2 to 11, i.e. 2 and 9; "x:"
// gives x1 to x3 (4, 5, 6); "_char_ _all_" keeps duplicates. reftotal='02JAN1960'd gives 1, one
// day after 01JAN1960.
const Case kCases[] = {
    // PROC options
    {{"velmora data=study method=direct"}, {kBitMethod, kBitDirect}},
    {{"velmora data=study m=indirect(af) cl=poisson alpha=0.1 effect=diff"},
     {kBitMethod, kBitIndirect, kBitAf, kBitClPoisson, kBitEffect, kBitEffectDiff},
     {{kSlotAlpha, 0.1}}},
    {{"velmora data=study method=mh(af) stat=rate(multiplier=1000) cl=gamma(type=conservative)"},
     {kBitMethod, kBitMh, kBitAf, kBitClGamma, kBitClGammaConservative}, {{kSlotStatMult, 1000}}},
    {{"velmora data=study method=mh stat=rate(mult=100) alpha=1e-2 cl=gamma(type=average) effect=ratio"},
     {kBitMethod, kBitMh, kBitClGamma, kBitEffect}, {{kSlotStatMult, 100}, {kSlotAlpha, 0.01}}},
    {{"VELMORA DATA=STUDY STAT=RISK CL=LOGNORMAL"}, {kBitStatRisk, kBitClLognormal}},
    {{"velmora data=study cl=normal"}, {}},
    {{"velmora data=study cl=none plot=distribution effect"}, {kBitClNone, kBitPlots, kBitPlotDist, kBitEffect}},
    {{"velmora data=study plots(only display=index strata=horizontal)=(dist rate risk effect smr all none)"},
     {kBitPlots, kBitPlotsOnly, kBitPlotDisplayIndex, kBitPlotStrataHorizontal, kBitPlotDist, kBitPlotRate,
      kBitPlotRisk, kBitPlotEffect, kBitPlotSmr, kBitPlotAll, kBitPlotNone}},
    {{"velmora data=study plots(display=level stratum=vertical)"}, {kBitPlots}},
    {{"velmora data=study alpha=.05"}, {}, {{kSlotAlpha, 0.05}}},
    // POPULATION
    {{"population group(order=formatted exposed='Smokers') = sex rate(mult=1000)=rate event=deaths total=pop "
      "popevent=12"},
     {kBitPopulation},
     {{kSlotGroupOrder, 2}, {kSlotPopMult, 1000}, {kSlotPopevent, 12}},
     {{kSlotGroup, {2}}, {kSlotPopRate, {12}}, {kSlotPopEvent, {10}}, {kSlotPopTotal, {11}}},
     {{kSlotExposed, "Smokers"}}},
    {{"population risk=rate group(order=data exposed=\"it's \"\"so\"\"\")='age group'n"},
     {kBitPopulation},
     {{kSlotGroupOrder, 1}},
     {{kSlotPopRisk, {12}}, {kSlotGroup, {14}}},
     {{kSlotExposed, "it's \"so\""}}},
    {{"population group(order=internal)=group rate=rate"},
     {kBitPopulation},
     {{kSlotGroupOrder, 3}},
     {{kSlotGroup, {13}}, {kSlotPopRate, {12}}}},
    // REFERENCE numbers (the names are read with zgetnmr below)
    {{"reference refrate(mult=1000)=5.5 refrisk=0.1 refevent=3 reftotal='02JAN1960'd rate(mult=100000)=r"},
     {kBitReference},
     {{kSlotRefrateMult, 1000}, {kSlotRefrate, 5.5}, {kSlotRefrisk, 0.1}, {kSlotRefevent, 3}, {kSlotReftotal, 1},
      {kSlotRefMult, 100000}}},
    // STRATA lists and options
    {{"strata agegrp x1-x3"}, {}, {}, {{kSlotStrata, {3, 4, 5, 6}}}},
    {{"stratum state--name"}, {}, {}, {{kSlotStrata, range(1, 9)}}},
    {{"strata sex-numeric-name"}, {}, {}, {{kSlotStrata, {3, 4, 5, 6, 7, 8}}}},
    {{"strata sex-character-pop"}, {}, {}, {{kSlotStrata, {2, 9}}}},
    {{"strata sex - char - pop"}, {}, {}, {{kSlotStrata, {2, 9}}}},
    {{"strata x: y01-y02"}, {}, {}, {{kSlotStrata, {4, 5, 6, 7, 8}}}},
    {{"strata _numeric_"}, {}, {}, {{kSlotStrata, {3, 4, 5, 6, 7, 8, 10, 11, 12, 15}}}},
    {{"strata _character_"}, {}, {}, {{kSlotStrata, {1, 2, 9, 13, 14}}}},
    {{"strata _char_ _all_"}, {}, {},
     {{kSlotStrata, {1, 2, 9, 13, 14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}}},
    {{"strata 'age group'n / missing order=data stats smr(cl=none) effect"},
     {kBitStrataMissing, kBitStrataStats, kBitStrataSmr, kBitSmrClNone, kBitStrataEffect},
     {{kSlotStrataOrder, 1}},
     {{kSlotStrata, {14}}}},
    {{"strata agegrp / stats(cl=poisson) smr(cl=lognormal) order=formatted"},
     {kBitStrataStats, kBitStatsClPoisson, kBitStrataSmr, kBitSmrClLognormal},
     {{kSlotStrataOrder, 2}}},
    {{"strata / stats(cl=none) smr(cl=poisson) order=internal"},
     {kBitStrataStats, kBitStatsClNone, kBitStrataSmr, kBitSmrClPoisson},
     {{kSlotStrataOrder, 3}},
     {{kSlotStrata, {}}}},
    {{"strata agegrp / stats(cl=lognormal) smr(cl=normal)"},
     {kBitStrataStats, kBitStatsClLognormal, kBitStrataSmr}},
    // BY
    {{"by group rate"}, {}, {}, {{kSlotBy, {13, 12}}}},
    {{"by state descending x1-x3"}, {}, {}, {{kSlotBy, {1, 4, 5, 6}}}},
};

// Each case runs as a full step, with "velmora data=study" put in front unless the case has its
// own PROC statement.
TEST(Statements, ProduceTheirBitsAndSlots) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(describe(c));
        std::vector<std::string> statements = c.statements;
        std::string first = statements.front();
        // Lower-cased copy, so that "VELMORA DATA=STUDY" is also recognised as a PROC statement.
        std::transform(first.begin(), first.end(), first.begin(), ::tolower);
        if (first.rfind("velmora", 0) != 0) statements.insert(statements.begin(), "velmora data=study");
        auto p = parse(statements);
        // Any message fails the case, warnings included.
        for (const auto& m : p->env.messages) ADD_FAILURE() << m.text;
        EXPECT_EQ(p->status, 0);

        std::vector<int> bits;
        // Sorting the expected bits lets cases list them in any order.
        for (int b = 0; b < 64; ++b)
            if (p->bit(b)) bits.push_back(b);
        std::vector<int> want = c.bits;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(bits, want);

        // Every case either writes data=study or has it put in front, so DATA= is always filled.
        EXPECT_TRUE(p->has(kSlotData));   // DATA=
        for (const auto& [s, v] : c.numbers) {
            EXPECT_TRUE(p->has(s)) << "slot " << s;
            EXPECT_DOUBLE_EQ(p->slot(s).number, v) << "slot " << s;
        }
        for (const auto& [s, v] : c.lists) {
            EXPECT_TRUE(p->has(s)) << "slot " << s;
            EXPECT_EQ(p->numbers(s), v) << "slot " << s;
        }
        for (const auto& [s, v] : c.texts) {
            EXPECT_TRUE(p->has(s)) << "slot " << s;
            EXPECT_EQ(p->text(s), v) << "slot " << s;
        }
        // no slot is filled that the case does not name (0, 6 and the lists aside)
        for (int s = 1; s < kKivSlots; ++s) {
            if (s == kSlotData) continue;
            // A slot counts as named when any of the three expectation lists mentions it.
            bool named = std::any_of(c.numbers.begin(), c.numbers.end(), [&](auto& x) { return x.first == s; }) ||
                         std::any_of(c.lists.begin(), c.lists.end(), [&](auto& x) { return x.first == s; }) ||
                         std::any_of(c.texts.begin(), c.texts.end(), [&](auto& x) { return x.first == s; });
            // These two list slots may be filled without the case naming them.
            if (!named && s != kSlotStrata && s != kSlotRefRate) {
                EXPECT_FALSE(p->has(s)) << "slot " << s;
            }
        }
    }
}

// Flags per BY variable: NOTSORTED applies to every variable of the statement, DESCENDING only to
// the word after it, which may be a range. In the first step only state gets D, so its flag is D|N
// = 3 and the rest are 2; in the second, DESCENDING before x1-x2 marks both x1 and x2.
TEST(Statements, ByListCarriesDescendingAndNotsorted) {
    auto p = parse({"velmora data=study", "by descending state sex x1-x2 notsorted"});
    EXPECT_EQ(p->status, 0);
    EXPECT_EQ(p->numbers(kSlotBy), (std::vector<int>{1, 2, 4, 5}));
    const int D = 1, N = 2;   // kByDescending, kByNotsorted
    EXPECT_EQ(p->by_flags(), (std::vector<int>{D | N, N, N, N}));

    auto q = parse({"velmora data=study", "by state descending x1-x2 sex"});
    EXPECT_EQ(q->by_flags(), (std::vector<int>{0, D, D, 0}));
}

// These REFERENCE options hold a list of one name that zgetnmr reads: index 0 returns 0 with the
// text and its length, index 1 returns 1 because the list has ended; a name literal yields its
// inner text "ref risk".
TEST(Statements, ReferenceNamesAreNameLists) {
    auto p = parse({"velmora data=study", "reference rate=refrate risk='ref risk'n event=ev total=stdpop"});
    ASSERT_EQ(p->status, 0);
    const std::pair<int, const char*> want[] = {
        {kSlotRefRate, "refrate"}, {kSlotRefRisk, "ref risk"}, {kSlotRefEvent, "ev"}, {kSlotRefTotal, "stdpop"}};
    for (const auto& [s, name] : want) {
        ASSERT_TRUE(p->has(s));
        EXPECT_EQ(p->slot(s).count, 1);
        const char* text = nullptr;
        int length = 0;
        ASSERT_EQ(zgetnmr(p->slot(s).address, 0, &text, &length), 0);
        EXPECT_EQ(std::string(text, size_t(length)), name);
        EXPECT_EQ(zgetnmr(p->slot(s).address, 1, &text, &length), 1);   // the list ends
    }
}

// DATA= is opened before REFDATA= in the first step; the failed open yields kParseDataError while
// DATA= keeps its handle and REFDATA= stays empty.
TEST(Statements, DataSetsAreOpenedThroughTheHost) {
    auto p = parse({"velmora data=cancer.deaths refdata='data/us.csv' method=direct"});
    // the quoted path is not one of the fake host's data sets: the host reports it
    EXPECT_EQ(p->env.opened, (std::vector<std::string>{"CANCER.DEATHS", "path:DATA/US.CSV"}));
    EXPECT_EQ(p->status, kiv::parser::kParseDataError);
    EXPECT_EQ(p->slot(kSlotData).address, p->env.sets["CANCER.DEATHS"].get());
    EXPECT_FALSE(p->has(kSlotRefdata));

    // With the options swapped, each slot still gets its own data set.
    p = parse({"velmora refdata=study data=work.last"});
    EXPECT_EQ(p->status, 0);
    EXPECT_EQ(p->slot(kSlotRefdata).address, p->env.sets["STUDY"].get());
    EXPECT_EQ(p->slot(kSlotData).address, p->env.sets["WORK.LAST"].get());
}

// With no DATA= the default data set is used, and "a" is variable 1 of WORK.LAST.
TEST(Statements, DataDefaultsToTheLastDataSet) {
    auto p = parse({"velmora method=direct", "strata a"});
    EXPECT_EQ(p->status, 0);
    EXPECT_EQ(p->slot(kSlotData).address, p->env.sets["WORK.LAST"].get());
    EXPECT_EQ(p->numbers(kSlotStrata), std::vector<int>{1});   // looked up in the default

    // without a last data set DATA= stays empty: the option setup reports it
    auto q = std::make_unique<Parsed>();
    q->env.has_default = false;
    parse_into(q.get(), {"velmora method=direct", "strata a"});
    EXPECT_EQ(q->status, 0);
    EXPECT_FALSE(q->has(kSlotData));
    EXPECT_TRUE(q->env.messages.empty());
}

// Each bad reference gives exactly one error, positioned at the start of the word: "strata " is 7
// characters, so a list begins at column 8, and in "by sex descending nope" the word nope begins
// at column 19.
TEST(Statements, VariableErrorsNameTheVariableAndTheDataSet) {
    struct Bad {
        const char* statement;
        const char* message;
        int column;
    };
    const Bad cases[] = {
        {"population event=agegrp_x", "Variable agegrp_x was not found in data set STUDY (DATA=)", 18},
        {"strata x1-y2", "The range x1-y2 is not a numbered range", 8},
        {"strata x1-x4", "Variable x4 of the range x1-x4 was not found", 8},
        {"strata x3-x1", "the first number is greater than the second", 8},
        {"strata name--state", "Variable state comes before name", 8},
        {"by zz:", "No variable of data set STUDY (DATA=) begins with zz.", 4},
        {"by sex descending nope", "Variable nope was not found", 19},
        {"strata sexx", "Variable sexx was not found in data set STUDY (DATA=); did you mean sex?", 8},
        {"strata agegroup", "did you mean 'age group'n?", 8},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.statement);
        auto p = parse({"velmora data=study", b.statement});
        EXPECT_NE(p->status, 0);
        ASSERT_EQ(p->env.errors().size(), 1u);
        EXPECT_NE(p->env.errors()[0].text.find(b.message), std::string::npos) << p->env.errors()[0].text;
        EXPECT_EQ(p->env.errors()[0].line, 2);
        EXPECT_EQ(p->env.errors()[0].column, b.column);
    }
}

// The only error is the host's, because no variable lookups are tried once DATA= is absent.
TEST(Statements, MissingDataSetIsADataError) {
    auto p = parse({"velmora data=nosuch method=direct", "strata agegrp"});
    EXPECT_EQ(p->status, kiv::parser::kParseDataError);
    ASSERT_EQ(p->env.errors().size(), 1u);   // the host's message; no lookups in a missing data set
    EXPECT_FALSE(p->has(kSlotData));
}

// "velmora data=study(" is 19 characters, so the option text starts at column 20; neither the
// nested parentheses nor the ')' inside the quoted 'a)' ends it early.
TEST(Statements, DataSetOptionsGoToTheHostAsWritten) {
    // The text between the parentheses, nested ones and line ends included,
    // with the place of its first character; the statement is read on.
    auto p = parse({"velmora data=study(where=(x > 1 and\n  name in ('a)')) keep=x) method=direct"});
    EXPECT_EQ(p->status, 0) << (p->env.errors().empty() ? "" : p->env.errors()[0].text);
    ASSERT_EQ(p->env.data_set_options.size(), 1u);
    EXPECT_EQ(p->env.data_set_options[0], "where=(x > 1 and\n  name in ('a)')) keep=x@1:20");
    EXPECT_TRUE(p->has(kSlotData));
    EXPECT_TRUE(p->bit(kBitDirect));
}

// A 300-character EXPOSED= text is cut to 256 with a single warning, and the status stays 0.
TEST(Statements, LongExposedTextIsCut) {
    auto p = parse({"velmora data=study", "population group(exposed='" + std::string(300, 'a') + "')=sex"});
    EXPECT_EQ(p->status, 0);
    EXPECT_EQ(p->slot(kSlotExposed).count, 256);
    ASSERT_EQ(p->env.messages.size(), 1u);
    EXPECT_EQ(p->env.messages[0].severity, 'W');
}

// Each trace bit turns on only its own prefix, SYN: or SEM:, and no bits means no traces.
TEST(Statements, TracesFollowTheDebugBits) {
    auto count = [](const Parsed& p, const char* prefix) {
        return std::count_if(p.env.traces.begin(), p.env.traces.end(),
                             [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
    };
    auto syn = parse({"velmora data=study method=direct"}, kiv::parser::kTraceSyntax);
    EXPECT_GT(count(*syn, "SYN: "), 5);
    EXPECT_EQ(count(*syn, "SEM: "), 0);
    auto sem = parse({"velmora data=study method=direct"}, kiv::parser::kTraceSemantic);
    EXPECT_EQ(count(*sem, "SYN: "), 0);
    EXPECT_GT(count(*sem, "SEM: "), 3);
    auto none = parse({"velmora data=study method=direct"});
    EXPECT_TRUE(none->env.traces.empty());
}

// The routines of the table block are the ones called, when it has them.
int g_tokens = 0, g_actions = 0;
// Counts each call, then forwards to the parser's own routine so parsing still works.
int counting_token(void* parser) {
    ++g_tokens;
    return kiv::parser::token_routine(parser);
}
int counting_semantic(void* parser, int action) {
    ++g_actions;
    return kiv::parser::semantic_routine(parser, action);
}

// The function addresses are stored in the block through void*; the counts prove that parse_step
// calls the block's routines rather than its own.
TEST(Statements, TokensAndActionsGoThroughTheBlocksRoutines) {
    KivParserTables block = table_block();
    block.token_routine = reinterpret_cast<void*>(&counting_token);
    block.semantic_routine = reinterpret_cast<void*>(&counting_semantic);
    FakeEnv env;
    KivParseResult result{};
    g_tokens = g_actions = 0;
    const int status = kiv::parser::parse_step(block, {{"velmora data=study method=direct", 1, 1}}, 0, env, &result);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g_tokens, 9);   // velmora data = study method = direct, the end of the statement, "$$$"
    EXPECT_GT(g_actions, 5);
    EXPECT_TRUE(kiv_bit(&result, kBitDirect));
}

// A block whose field one is 2 is refused before parsing, with kParseTableError and exactly one
// error.
TEST(Statements, UnusableTablesAreRefused) {
    KivParserTables block = table_block();
    block.one = 2;
    FakeEnv env;
    KivParseResult result{};
    EXPECT_EQ(kiv::parser::parse_step(block, {{"velmora", 1, 1}}, 0, env, &result), kiv::parser::kParseTableError);
    ASSERT_EQ(env.errors().size(), 1u);
}

}  // namespace

// An option given twice was read silently, one of the two winning: with
// another value it is now an error at the repeat, naming the option and where
// it was first given; given again with the same meaning, a warning. Options are told
// apart by their production, not their keyword: M= is METHOD=, while CL= of
// STATS( ) and of SMR( ) are two options, and so are PLOTS' requests.
TEST(Statements, OptionGivenTwice) {
    // An 'E' case must end with kParseSyntaxError and a 'W' case with status 0; either way exactly
    // one message, at the repeat. E.g. "velmora data=study " is 19 characters, so the first
    // method= is at column 20, and "method=direct " adds 14 more, putting the repeat at column 34.
    struct Case {
        std::vector<std::string> step;
        char severity;          // 'E', 'W', or 0 for no message
        int line, column;       // of the repeat
        const char* text;
    } cases[] = {
        {{"velmora data=study method=direct method=indirect"}, 'E', 1, 34, "METHOD= is given twice with different values (first at line 1, column 20)"},
        {{"velmora data=study m=direct method=indirect"}, 'E', 1, 29, "METHOD= is given twice"},
        {{"velmora data=study method=direct cl=gamma cl=normal"}, 'E', 1, 43, "CL= is given twice"},
        {{"velmora data=study method=direct alpha=0.1 alpha=0.05"}, 'E', 1, 44, "ALPHA= is given twice"},
        {{"velmora data=study data=cancer.deaths method=direct"}, 'E', 1, 20, "DATA= is given twice"},
        {{"velmora data=study method=direct effect effect=diff"}, 'E', 1, 41, "EFFECT= is given twice"},
        {{"velmora data=study method=direct effect effect"}, 'W', 1, 41, "EFFECT is given twice (first at line 1, column 34); the repeat changes nothing"},
        // the same meaning in other words
        {{"velmora data=study method=direct effect effect=ratio"}, 'W', 1, 41, "EFFECT= is given twice"},
        {{"velmora data=study method=direct plots=dist plot=distribution"}, 'W', 1, 45, "PLOT= is given twice"},
        {{"velmora data=study method=direct alpha=0.1 alpha=1e-1"}, 'W', 1, 44, "ALPHA= is given twice"},
        {{"velmora data=study method=direct cl=normal cl=normal"}, 'W', 1, 44, "CL= is given twice"},
        {{"velmora data=study method=direct plots=rate plots=dist"}, 'E', 1, 45, "PLOTS= is given twice"},
        {{"velmora data=study method=direct plots(only only)=rate"}, 'W', 1, 45, "ONLY is given twice"},
        {{"velmora data=study method=direct", "strata agegrp / stats(cl=none) stats(cl=poisson)"}, 'E', 2, 32, "STATS is given twice"},
        {{"velmora data=study method=direct", "population group=sex", "population group=state"}, 'E', 3, 12, "GROUP= is given twice with different values (first at line 2, column 12)"},
        {{"velmora data=study method=direct", "population group(order=data order=internal)=sex"}, 'E', 2, 29, "ORDER= is given twice"},
        // not repeats
        {{"velmora data=study method=direct plots=(rate dist) effect", "strata agegrp sex / stats(cl=none) smr(cl=poisson)"}, 0, 0, 0, nullptr},
        {{"velmora data=study method=direct", "population group=sex", "population event=deaths total=pop"}, 0, 0, 0, nullptr},
        {{"velmora data=study method=direct", "strata agegrp agegrp", "by sex sex"}, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        auto p = parse(c.step);
        // The last statement of the step labels each failure message.
        const std::string name = c.step.back();
        // Cases that expect no message only check that there are no errors; warnings are not
        // counted here.
        if (c.severity == 0) {
            EXPECT_TRUE(p->env.errors().empty()) << name << ": " << p->env.errors().front().text;
            continue;
        }
        EXPECT_EQ(p->status, c.severity == 'E' ? kiv::parser::kParseSyntaxError : 0) << name;
        ASSERT_EQ(p->env.messages.size(), 1u) << name;
        const auto& m = p->env.messages[0];
        EXPECT_EQ(m.severity, c.severity) << name;
        EXPECT_EQ(m.line, c.line) << name;
        EXPECT_EQ(m.column, c.column) << name;
        EXPECT_NE(m.text.find(c.text), std::string::npos) << name << ": " << m.text;
    }
}
