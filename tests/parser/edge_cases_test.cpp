// The statement forms the language is most easily got wrong on: the pairs of
// keywords, (AF), the two multiplier forms, GROUP= and BY with NOTSORTED.
#include <gtest/gtest.h>

#include "tests/parser/parser_fixture.h"

using namespace parser_test;

namespace {

// One case: the statements fed to the parser as one step, whether they must parse, and for valid
// ones the bits expected to be set, apart from kBitMethod and kBitStatRisk.
struct Edge {
    std::vector<std::string> statements;
    bool valid;
    std::vector<int> bits;   // for valid ones: exactly these bits
};

// The multiplier rows show that the MULTIPLIER spelling is accepted only in STAT=RATE, while the
// POPULATION and REFERENCE rate forms and REFRATE take only MULT=. A non-integer multiplier, or a
// multiplier under RISK, is a syntax error.
const Edge kEdges[] = {
    {{"velmora data=study plots=all"}, true, {kBitPlots, kBitPlotAll}},
    {{"velmora data=study plots=(dist rate)"}, true, {kBitPlots, kBitPlotDist, kBitPlotRate}},
    {{"velmora data=study plot(only display=index)=effect"}, true, {kBitPlots, kBitPlotsOnly, kBitPlotDisplayIndex, kBitPlotEffect}},
    {{"velmora data=study plots"}, true, {kBitPlots}},
    {{"velmora data=study plots=()"}, true, {kBitPlots}},
    {{"velmora data=study plot=distribution"}, true, {kBitPlots, kBitPlotDist}},

    {{"velmora data=study method=direct(af)"}, false, {}},
    {{"velmora data=study method=indirect(af)"}, true, {kBitMethod, kBitIndirect, kBitAf}},
    {{"velmora data=study m=mh(af)"}, true, {kBitMethod, kBitMh, kBitAf}},

    {{"velmora data=study stat=rate(mult=1000)"}, true, {}},
    {{"velmora data=study stat=rate(multiplier=1000)"}, true, {}},
    {{"velmora data=study", "population rate(mult=10)=rate"}, true, {kBitPopulation}},
    {{"velmora data=study", "population rate(multiplier=10)=rate"}, false, {}},
    {{"velmora data=study", "reference rate(multiplier=10)=r"}, false, {}},
    {{"velmora data=study", "reference refrate(multiplier=10)=2"}, false, {}},
    {{"velmora data=study stat=risk(mult=10)"}, false, {}},
    {{"velmora data=study stat=rate(mult=2.5)"}, false, {}},

    {{"velmora data=study", "population group=sex"}, true, {kBitPopulation}},
    {{"velmora data=study", "population group=sex state"}, false, {}},
    {{"velmora data=study", "population group=x1-x3"}, false, {}},
    {{"velmora data=study", "population group=_all_"}, false, {}},
    {{"velmora data=study", "population event=x1:"}, false, {}},

    {{"velmora data=study", "by notsorted state descending sex"}, true, {}},
    {{"velmora data=study", "by state sex notsorted"}, true, {}},
    {{"velmora data=study", "by state descending"}, false, {}},
    {{"velmora data=study", "by state / sex"}, false, {}},
    {{"velmora data=study", "strata state sex / effect"}, true, {kBitStrataEffect}},
};

TEST(EdgeCases, ParseOrFailAsTheLanguageSays) {
    for (const Edge& e : kEdges) {
        std::string shown;
        for (const auto& s : e.statements) shown += s + "; ";
        SCOPED_TRACE(shown);
        auto p = parse(e.statements);
        if (e.valid) {
            // Any message at all on a valid case fails it, not only errors.
            for (const auto& m : p->env.messages) ADD_FAILURE() << m.text;
            EXPECT_EQ(p->status, 0);
            std::vector<int> bits;
            // Bits are scanned from 0 to 63 in ascending order, so the expected list is sorted
            // before the comparison. kBitMethod and kBitStatRisk are left out on both sides, so
            // their state is not compared.
            for (int b = 0; b < 64; ++b)
                if (p->bit(b) && b != kBitMethod && b != kBitStatRisk) bits.push_back(b);
            std::vector<int> want;
            for (int b : e.bits)
                if (b != kBitMethod && b != kBitStatRisk) want.push_back(b);
            std::sort(want.begin(), want.end());
            EXPECT_EQ(bits, want);
        } else {
            EXPECT_EQ(p->status, kiv::parser::kParseSyntaxError);
            EXPECT_EQ(p->env.errors().size(), 1u);
            // An invalid case must give exactly one error, and its text must begin with "Syntax
            // error"; rfind at position 0 tests the prefix.
            for (const auto& m : p->env.errors()) EXPECT_EQ(m.text.rfind("Syntax error", 0), 0u) << m.text;
        }
    }
}

TEST(EdgeCases, MultiplierFormsFillTheSameSlot) {
    for (const char* form : {"mult", "multiplier", "MULTIPLIER", "Mult"}) {
        // Each spelling and letter case must put 1000 into the same STAT multiplier slot.
        auto p = parse({std::string("velmora data=study stat=rate(") + form + "=1000)"});
        EXPECT_EQ(p->status, 0) << form;
        EXPECT_DOUBLE_EQ(p->slot(kSlotStatMult).number, 1000) << form;
    }
}

TEST(EdgeCases, ByNotsortedBeforeOrAfterTheItems) {
    for (const char* by : {"by notsorted state descending sex", "by state descending sex notsorted"}) {
        auto p = parse({"velmora data=study", by});
        ASSERT_EQ(p->status, 0) << by;
        // NOTSORTED placed before or after the items must give the same variables, 1 and 2, and
        // the same flags.
        EXPECT_EQ(p->numbers(kSlotBy), (std::vector<int>{1, 2})) << by;
        EXPECT_EQ(p->by_flags(), (std::vector<int>{2, 3})) << by;   // NOTSORTED on both, DESCENDING on sex
    }
}

}  // namespace
