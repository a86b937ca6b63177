// Reading the study populations and the reference into the stratum index:
// the option setup binds the variables of small in-memory data sets, then
// the BY groups are read as the driver reads them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kiv/vek/session.h"
#include "tests/input/fake_host.h"
#include "tests/support/host_fixture.h"
#include "velmora/host/services.h"
#include "velmora/module/stages.h"
#include "velmora/syntax/grammar_names.h"

namespace {

using fake::Row;
// This is the missing value with the default code. The study_row and ref_row defaults use it for
// values a row does not give.
const double M = fake::missing();

// The length is passed in because the module's texts carry no terminator.
std::string text(const char* t, int n) { return std::string(t, size_t(n)); }
template <int N>
std::string text(const RatText<N>& t) {
    return std::string(t.text, size_t(t.len));
}

// A stratum as read: its label and the values the tests look at.
struct Seen {
    std::string label;
    // The suffixes 0 and 1 are the first and second population. weight, ref_rate and ref_events
    // are the stratum's reference values.
    double events0, time0, rate0, events1, time1, weight, ref_rate, ref_events;
    int absent0, absent1;
};

// Each test gets a fresh fixture, so data sets, parse results and collected strata start empty.
// Tests that loop over cases reset study_.group, the messages and the collections themselves.
class Reading : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // The step begins before the proc block is swapped in. TearDown undoes both in the
        // opposite order: it restores the block, then ends the step.
        session_.begin_step("VELMORA", 1);
        saved_ = kiv::runner::control_block()->current_task->proc_block;
        // xsproc writes the parse result into this block, so the module reads block_ rather than
        // the task's own block.
        kiv::runner::control_block()->current_task->proc_block = &block_;
        // deaths pop sex age rate grp
        study_.name = "WORK.STUDY";
        // Variable numbers are 1-based in this order: deaths 1, pop 2, sex 3 (character, length
        // 1), age 4, rate 5, grp 6. The lists in the parse slots refer to these numbers.
        study_.vars = {{"deaths"}, {"pop"}, {"sex", 2, 1}, {"age"}, {"rate"}, {"grp"}};
        ref_.name = "WORK.STD";
        // For the reference data set: age 1, refpop 2, refdeaths 3, refrate 4. Reference variables
        // are named in the parse rather than numbered.
        ref_.vars = {{"age"}, {"refpop"}, {"refdeaths"}, {"refrate"}};
        // Tests that build their own Parse repoint g_parse, and that Parse must stay alive through
        // read_all.
        fake::g_parse = parse_.get();
        fake::g_parse_status = 0;
    }
    void TearDown() override {
        kiv::runner::control_block()->current_task->proc_block = saved_;
        session_.end_step(0);
        HostFixture::TearDown();
    }

    // DIRECT, GROUP=sex, STRATA age, study EVENT= TOTAL=, reference TOTAL=.
    fake::Parse& direct(int method = kBitDirect) {
        // MH takes no reference statement and INDIRECT no GROUP. parse_ is returned so callers can
        // chain further options, as .number(kSlotStrataOrder, 1) does.
        parse_.bit(method).bit(kBitPopulation).handle(kSlotData, &study_);
        parse_.list(kSlotPopEvent, {1}).list(kSlotPopTotal, {2}).list(kSlotStrata, {4});
        if (method != kBitMh) parse_.bit(kBitReference).handle(kSlotRefdata, &ref_).names(kSlotRefTotal, {"refpop"});
        if (method != kBitIndirect) parse_.list(kSlotGroup, {3});
        return parse_;
    }

    // Runs the option setup and the reading of every BY group; returns the
    // step's exit code, or -1 when it went on to the end.
    int read_all() {
        return exit_code_of([&] {
            // Option setup runs once. Then each BY group is read from the study data, and from the
            // reference when there is one.
            sratini(&state_);
            while (xbynext(state_.data) > 0) {
                ASSERT_EQ(sratbin(&state_), 0);
                ASSERT_EQ(sratin(&state_), 0);
                if (state_.refdata != nullptr) {
                    ASSERT_EQ(sratinr(&state_), 0);
                    // The reference is rewound after its rows are read, before the next study
                    // group is synchronised against it.
                    xbyrwnd(state_.refdata, 66);
                }
                // The walk below follows s->next from state_.strata_index, after this call.
                ztrelst(reinterpret_cast<void**>(&state_.strata_index));
                pops_.push_back({});
                // Each population's text is a slice of pop_fmt at a stride of group_fmt_width. Its
                // length is pop_fmt_len[i] when positive, otherwise the full width.
                for (int i = 0; i < state_.npop; ++i)
                    pops_.back().push_back(text(state_.pop_fmt + i * state_.group_fmt_width,
                                                state_.pop_fmt_len[i] > 0 ? state_.pop_fmt_len[i]
                                                                          : state_.group_fmt_width));
                strata_.push_back({});
                // This records one Seen per stratum, in list order, so the tests can check both
                // order and sums.
                for (RatStratum* s = state_.strata_index; s != nullptr; s = s->next)
                    strata_.back().push_back({text(s->key_label, s->key_label_len), s->pop[0].events,
                                              s->pop[0].time, s->pop[0].rate, s->pop[1].events,
                                              s->pop[1].time, s->weight, s->ref_rate, s->ref_events,
                                              s->absent[0], s->absent[1]});
            }
        });
    }

    kiv::vek::Session session_;
    // Members are destroyed in reverse order, so services_ puts the old service slots back before
    // session_ goes away.
    fake::Services services_;
    KivProcBlock block_{};
    KivProcBlock* saved_ = nullptr;
    fake::DataSet study_, ref_;
    fake::Parse parse_;
    // Each holds one entry per BY group read by read_all.
    std::vector<std::vector<std::string>> pops_;
    std::vector<std::vector<Seen>> strata_;
};

// The column order matches study_.vars; rate and grp default to missing.
Row study_row(double deaths, double pop, const char* sex, double age, double rate = M, double grp = M) {
    return {deaths, pop, std::string(sex), age, rate, grp};
}
Row ref_row(double age, double refpop, double refdeaths = M, double refrate = M) {
    return {age, refpop, refdeaths, refrate};
}

// Rows give sex as B, blank, A, B. With GROUP order 1 the populations come out B then A, the order
// of first appearance; with orders 2 and 3 they come out A then B. The blank row does not make a
// third population.
TEST_F(Reading, PopulationOrderAndLabels) {
    struct Case {
        int order;
        std::vector<std::string> pops;
    } cases[] = {{1, {"B", "A"}}, {2, {"A", "B"}}, {3, {"A", "B"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        fake::Parse parse;
        fake::g_parse = parse.get();
        parse.bit(kBitMh).bit(kBitPopulation).handle(kSlotData, &study_).list(kSlotGroup, {3}).number(kSlotGroupOrder, c.order);
        parse.list(kSlotPopEvent, {1}).list(kSlotPopTotal, {2}).list(kSlotStrata, {4});
        study_.groups = {{study_row(1, 10, "B", 1), study_row(1, 10, " ", 1), study_row(2, 10, "A", 1),
                          study_row(1, 10, "B", 2)}};
        // Rewinding group to -1 lets xbynext start again at the first BY group for each case.
        study_.group = -1;
        pops_.clear();
        ASSERT_EQ(read_all(), -1);
        EXPECT_EQ(pops_[0], c.pops);
        EXPECT_EQ(text(state_.pop_namevalue[0]), "sex=" + c.pops[0]);
        EXPECT_EQ(text(state_.pop_label[kPopSecond]), "sex=" + c.pops[1]);
    }

    // DIRECT labels name the study population; the label widths.
    fake::g_parse = direct().get();
    ref_.groups = {{ref_row(1, 1000), ref_row(2, 1000)}};
    study_.group = -1;
    ASSERT_EQ(read_all(), -1);
    EXPECT_EQ(text(state_.pop_label[kPopFirst]), "Study Population (sex=A)");
    EXPECT_EQ(state_.pop_label_max, 24);
    EXPECT_EQ(state_.label[kLabelPopulationColumn].len, 1);
    EXPECT_EQ(state_.label[kLabelPopulation].len, 24);
    EXPECT_EQ(state_.label[kLabelDistPopulation].len, 24);
}

// Under order 2 the populations are the formatted texts, with "a-three" before "same". So 1 and 2
// merge into population 1 with 1 + 2 = 3 events. Under order 3 the values 1, 2 and 3 stay three
// populations, which DIRECT rejects with 113.
TEST_F(Reading, FormattedGroupValues) {
    // grp: 1 and 2 share the formatted text "same"; 3 is "a-three".
    study_.vars[5].labels = {{1, "same"}, {2, "same"}, {3, "a-three"}};
    study_.vars[5].format_width = 8;
    struct Case {
        int order;
        std::vector<std::string> pops;
        std::vector<int> messages;
    } cases[] = {{2, {"a-three", "same"}, {}}, {3, {"same", "same"}, {113}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        fake::Parse parse;
        fake::g_parse = parse.get();
        parse.bit(kBitDirect).bit(kBitPopulation).bit(kBitReference).handle(kSlotData, &study_).handle(kSlotRefdata, &ref_);
        parse.list(kSlotGroup, {6}).number(kSlotGroupOrder, c.order).names(kSlotRefTotal, {"refpop"});
        parse.list(kSlotPopEvent, {1}).list(kSlotPopTotal, {2}).list(kSlotStrata, {4});
        study_.groups = {{study_row(1, 10, "A", 1, M, 1), study_row(2, 10, "A", 1, M, 2),
                          study_row(4, 10, "A", 1, M, 3)}};
        ref_.groups = {{ref_row(1, 1000)}};
        study_.group = -1;
        // Messages build up across cases unless cleared here.
        ctx_.messages.clear();
        pops_.clear();
        strata_.clear();
        const int code = read_all();
        if (!c.messages.empty()) {
            EXPECT_EQ(code, 1008);
            EXPECT_EQ(numbers(), c.messages);
            // After the step ends there is nothing read to check.
            continue;
        }
        ASSERT_EQ(code, -1);
        EXPECT_EQ(pops_[0], c.pops);
        EXPECT_EQ(strata_[0][0].events0, 4);   // a-three
        EXPECT_EQ(strata_[0][0].events1, 3);   // 1 and 2 as one population
    }
}

// Without an order slot the populations follow the values, not the rows: grp 1 is population 0 (2
// events, time 20) even though its row comes second.
TEST_F(Reading, TwoValuesWithOneFormattedTextStayTwoPopulations) {
    // Under ORDER=INTERNAL 1 and 2 are two populations even when they print
    // alike; each row counts for its own population.
    study_.vars[5].labels = {{1, "same"}, {2, "same"}};
    study_.vars[5].format_width = 8;
    parse_.bit(kBitDirect).bit(kBitPopulation).bit(kBitReference).handle(kSlotData, &study_).handle(kSlotRefdata, &ref_);
    parse_.list(kSlotGroup, {6}).names(kSlotRefTotal, {"refpop"});
    parse_.list(kSlotPopEvent, {1}).list(kSlotPopTotal, {2}).list(kSlotStrata, {4});
    study_.groups = {{study_row(1, 10, "A", 1, M, 2), study_row(2, 20, "A", 1, M, 1)}};
    ref_.groups = {{ref_row(1, 1000)}};
    ASSERT_EQ(read_all(), -1);
    ASSERT_EQ(strata_[0].size(), 1u);
    EXPECT_EQ(strata_[0][0].events0, 2);
    EXPECT_EQ(strata_[0][0].time0, 20);
    EXPECT_EQ(strata_[0][0].events1, 1);
    EXPECT_EQ(strata_[0][0].time1, 10);
}

// DIRECT takes two populations and accepts one with warning 148, without ending the step. MH ends
// with 112 for one or for three. Three under DIRECT end with 113.
TEST_F(Reading, NumberOfPopulations) {
    struct Case {
        const char* what;
        int method;
        std::vector<Row> rows;
        int exit;
        std::vector<int> messages;
    } cases[] = {
        {"DIRECT, a third population", kBitDirect,
         {study_row(1, 10, "A", 1), study_row(1, 10, "B", 1), study_row(1, 10, "C", 1)}, 1008, {113}},
        {"MH, a third population", kBitMh,
         {study_row(1, 10, "A", 1), study_row(1, 10, "B", 1), study_row(1, 10, "C", 1)}, 1008, {112}},
        {"MH, one population", kBitMh, {study_row(1, 10, "A", 1), study_row(1, 10, "A", 2)}, 1008, {112}},
        {"DIRECT, one population", kBitDirect, {study_row(1, 10, "A", 1), study_row(1, 10, " ", 1)}, -1, {148}},
        {"DIRECT, every GROUP value blank", kBitDirect, {study_row(1, 10, " ", 1), study_row(1, 10, " ", 1)}, -1,
         {148}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Parse parse;
        fake::g_parse = parse.get();
        parse.bit(c.method).bit(kBitPopulation).handle(kSlotData, &study_).list(kSlotGroup, {3});
        parse.list(kSlotPopEvent, {1}).list(kSlotPopTotal, {2}).list(kSlotStrata, {4});
        if (c.method == kBitDirect) parse.bit(kBitReference).handle(kSlotRefdata, &ref_).names(kSlotRefTotal, {"refpop"});
        study_.groups = {c.rows};
        ref_.groups = {{ref_row(1, 1000)}};
        study_.group = -1;
        ctx_.messages.clear();
        strata_.clear();
        EXPECT_EQ(read_all(), c.exit);
        EXPECT_EQ(numbers(), c.messages);
        if (c.exit == -1) {
            // With one population, the row with a blank GROUP value counts for it.
            EXPECT_EQ(state_.npop, 1);
            // Both rows, blank or not, count for the single population: 1 + 1 = 2 events.
            EXPECT_EQ(strata_[0][0].events0, 2);
            EXPECT_EQ(text(state_.pop_label[kPopFirst]), "Study Population");
            EXPECT_EQ(text(state_.pop_namevalue[0]).substr(0, 4), "sex=");
            EXPECT_EQ(text(state_.pop_namevalue[0]).find('\0'), std::string::npos);
        }
    }
}

// For stratum age=1, population A has events 2 + 3 = 5 (the missing count adds nothing) and time
// 100 + 50 + 25 = 175. Its rate is the first one given, 10 per 100000 = 1e-4. The row with a
// missing age is left out, and age=2 takes its weight 2000 from refpop.
TEST_F(Reading, SumsPerStratumAndPopulation) {
    direct();
    parse_.list(kSlotPopRate, {5});
    study_.groups = {{
        study_row(2, 100, "A", 1, 10),   // rate per 100000
        study_row(3, 50, "A", 1, 20),    // the first rate stays
        study_row(M, 25, "A", 1, M),     // a missing count adds nothing
        study_row(7, 70, "B", 1, 5),
        study_row(1, 10, "A", M, 1),     // missing stratum: left out
        study_row(4, 40, "A", 2, 1),
    }};
    ref_.groups = {{ref_row(1, 1000), ref_row(2, 2000)}};
    ASSERT_EQ(read_all(), -1);
    ASSERT_EQ(strata_[0].size(), 2u);
    const Seen& s = strata_[0][0];
    EXPECT_EQ(s.label, "age=1");
    EXPECT_EQ(s.events0, 5);
    EXPECT_EQ(s.time0, 175);
    EXPECT_DOUBLE_EQ(s.rate0, 10 / 1e5);
    EXPECT_EQ(s.events1, 7);
    EXPECT_EQ(s.absent0 + s.absent1, 0);
    EXPECT_EQ(strata_[0][1].label, "age=2");
    EXPECT_EQ(strata_[0][1].absent1, 1);   // no row of B: kept in DIRECT
    EXPECT_EQ(strata_[0][1].weight, 2000);

    // With MISSING the row with a missing stratum is a stratum of its own, first.
    fake::Parse with_missing;
    fake::g_parse = with_missing.get();
    // The same rows are read again with kBitStrataMissing set; the parse differs only by that bit
    // and the order of options.
    with_missing.bit(kBitDirect).bit(kBitPopulation).bit(kBitReference).bit(kBitStrataMissing).handle(kSlotData, &study_).handle(kSlotRefdata, &ref_);
    with_missing.list(kSlotPopEvent, {1}).list(kSlotPopTotal, {2}).list(kSlotStrata, {4}).list(kSlotGroup, {3});
    with_missing.names(kSlotRefTotal, {"refpop"});
    study_.group = -1;
    strata_.clear();
    ASSERT_EQ(read_all(), -1);
    ASSERT_EQ(strata_[0].size(), 3u);
    EXPECT_EQ(strata_[0][0].label, "age=.");
    EXPECT_EQ(strata_[0][0].events0, 1);
}

// The total is events over rate: 10 / (5 / 100000) = 200000. The reference rate 1000 per 100000
// gives 0.01.
TEST_F(Reading, TwoGivenVariablesDeriveTheThird) {
    // EVENT= and RATE=: the total is derived; 0 events at a positive rate give a total of 0.
    parse_.bit(kBitIndirect).bit(kBitPopulation).bit(kBitReference).handle(kSlotData, &study_).handle(kSlotRefdata, &ref_);
    parse_.list(kSlotPopEvent, {1}).list(kSlotPopRate, {5}).list(kSlotStrata, {4});
    parse_.names(kSlotRefRate, {"refrate"});
    study_.groups = {{study_row(10, M, "A", 1, 5), study_row(0, M, "A", 2, 5)}};
    ref_.groups = {{ref_row(1, M, M, 1000), ref_row(2, M, M, 2000)}};   // per 100000
    ASSERT_EQ(read_all(), -1);
    EXPECT_DOUBLE_EQ(strata_[0][0].time0, 200000);
    EXPECT_EQ(strata_[0][1].time0, 0);
    EXPECT_EQ(strata_[0][0].ref_rate, 0.01);
}

// Each case has one bad row, which ends the step with exit code 1008 and exactly one message. The
// full text is compared only where one is given.
TEST_F(Reading, RowChecks) {
    struct Case {
        const char* what;
        bool risk;
        bool reference;
        Row row;
        int message;
        std::string text;
    } cases[] = {
        {"negative events", false, false, study_row(-1, 10, "A", 1), 144,
         "The EVENT= variable of the POPULATION statement has a negative value."},
        {"a total of 0 with 0 events", false, false, study_row(0, 0, "A", 1), 145,
         "The TOTAL= variable of the POPULATION statement has a value that is zero or negative."},
        {"a negative rate", false, false, study_row(1, 10, "A", 1, -1), 144,
         "The RATE= variable of the POPULATION statement has a negative value."},
        {"a negative risk", true, false, study_row(1, 10, "A", 1, -0.1), 144,
         "The RISK= variable of the POPULATION statement has a negative value."},
        {"more events than at risk", true, false, study_row(3, 2, "A", 1), 146,
         "The EVENT= variable of the POPULATION statement has a value greater than its TOTAL= variable."},
        {"a risk above 1", true, false, study_row(1, 10, "A", 1, 1.5), 147,
         "The RISK= variable of the POPULATION statement has a risk greater than 1."},
        {"reference: negative events", false, true, ref_row(1, 10, -2), 144,
         "The EVENT= variable of the REFERENCE statement has a negative value."},
        {"reference: a total of 0", false, true, ref_row(1, 0), 145, ""},
        {"reference: a negative rate", false, true, ref_row(1, 10, 1, -1), 144, ""},
        {"reference: more events than at risk", true, true, ref_row(1, 10, 11), 146, ""},
        {"reference: a risk above 1", true, true, ref_row(1, 10, 1, 2), 147, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Parse parse;
        fake::g_parse = parse.get();
        parse.bit(kBitDirect).bit(kBitPopulation).bit(kBitReference).handle(kSlotData, &study_).handle(kSlotRefdata, &ref_);
        // The risk cases use the slot after kSlotPopRate, and likewise after kSlotRefRate; the
        // expected texts name RISK= for them.
        parse.list(kSlotPopEvent, {1}).list(kSlotPopTotal, {2}).list(kSlotPopRate + (c.risk ? 1 : 0), {5});
        parse.list(kSlotStrata, {4});
        parse.names(kSlotRefTotal, {"refpop"}).names(kSlotRefEvent, {"refdeaths"});
        parse.names(kSlotRefRate + (c.risk ? 1 : 0), {"refrate"});
        if (c.risk) parse.bit(kBitStatRisk);
        study_.groups = {{c.reference ? study_row(1, 10, "A", 1) : c.row}};
        // A reference row with a missing stratum is neither read nor checked.
        ref_.groups = {{ref_row(M, -5, -5, -5), c.reference ? c.row : ref_row(1, 10)}};
        study_.group = -1;
        ctx_.messages.clear();
        EXPECT_EQ(read_all(), 1008);
        EXPECT_EQ(numbers(), std::vector<int>{c.message});
        if (!c.text.empty()) {
            EXPECT_EQ(text_of(c.message), c.text);
        }
    }
}

// ORDER=DATA gives 3, then 1, then the reference-only 2. The second BY group reads 2 before 3 yet
// keeps that order. ref_ has a single group, so xbysync gives it to both study groups.
TEST_F(Reading, LevelNumbersLastTheWholeStep) {
    // ORDER=DATA: age 3 before 1 in the first BY group, then the reference's 2;
    // the second BY group has 2 before 3 but keeps the numbers of the first.
    direct().number(kSlotStrataOrder, 1);
    study_.groups = {{study_row(1, 10, "A", 3), study_row(1, 10, "A", 1), study_row(1, 10, "A", 3)},
                     {study_row(1, 10, "A", 2), study_row(1, 10, "A", 3)}};
    ref_.groups = {{ref_row(1, 100), ref_row(2, 100), ref_row(3, 100)}};
    ASSERT_EQ(read_all(), -1);
    ASSERT_EQ(strata_.size(), 2u);
    std::vector<std::string> first, second;
    for (const Seen& s : strata_[0]) first.push_back(s.label);
    for (const Seen& s : strata_[1]) second.push_back(s.label);
    EXPECT_EQ(first, (std::vector<std::string>{"age=3", "age=1", "age=2"}));
    EXPECT_EQ(second, (std::vector<std::string>{"age=3", "age=1", "age=2"}));
    EXPECT_EQ(strata_[1][0].events0, 1);
    EXPECT_TRUE(is_missing(strata_[1][1].events0));   // age 1: reference rows only
}

// The two age-1 reference rows sum their totals, 100 + 50 = 150, while the missing refrate of the
// later row is what stays. Age 9 exists only in the reference; it comes last, with warning 143 and
// exit code 4, and reading goes on to the end.
TEST_F(Reading, ReferenceRowsIntoTheStrata) {
    direct();
    parse_.names(kSlotRefRate, {"refrate"}).names(kSlotRefEvent, {"refdeaths"});
    study_.groups = {{study_row(1, 10, "A", 1), study_row(1, 10, "B", 2)}};
    ref_.groups = {{ref_row(1, 100, M, 0.1), ref_row(1, 50, M, M), ref_row(9, 70, 3, 0.5), ref_row(2, 20, 2, 0.3)}};
    ASSERT_EQ(read_all(), -1);
    ASSERT_EQ(strata_[0].size(), 3u);
    EXPECT_EQ(strata_[0][0].weight, 150);
    EXPECT_TRUE(is_missing(strata_[0][0].ref_rate));   // the last row decides
    EXPECT_EQ(strata_[0][1].weight, 20);
    EXPECT_EQ(strata_[0][1].ref_events, 2);
    // A stratum of the reference only: kept with its reference values, a warning.
    const Seen& only = strata_[0][2];
    EXPECT_EQ(only.label, "age=9");
    EXPECT_EQ(only.weight, 70);
    EXPECT_EQ(only.ref_events, 3);
    EXPECT_EQ(only.absent0 + only.absent1, 2);
    EXPECT_TRUE(is_missing(only.events0));
    EXPECT_EQ(numbers(), std::vector<int>{143});
    EXPECT_EQ(text_of(143), "The stratum age=9 of the reference data set has no observations in the study data "
                            "set; it is kept with its reference values only.");
    EXPECT_EQ(state_.exit_code, 4);
}

// Under INDIRECT a reference-only stratum ends the step with 142. In the second part, sync_fails
// makes every synchronisation fail, which ends the step with 141.
TEST_F(Reading, ReferenceFailures) {
    // INDIRECT: a reference stratum without study rows ends the step.
    parse_.bit(kBitIndirect).bit(kBitPopulation).bit(kBitReference).handle(kSlotData, &study_).handle(kSlotRefdata, &ref_);
    parse_.list(kSlotPopEvent, {1}).list(kSlotPopTotal, {2}).list(kSlotStrata, {4}).names(kSlotRefRate, {"refrate"});
    study_.groups = {{study_row(1, 10, "A", 1)}};
    ref_.groups = {{ref_row(1, 100, M, 0.1), ref_row(4, 100, M, 0.1)}};
    EXPECT_EQ(read_all(), 1008);
    EXPECT_EQ(numbers(), std::vector<int>{142});
    EXPECT_EQ(text_of(142).substr(0, 17), "The stratum age=4");

    // No reference BY group for the study's.
    ctx_.messages.clear();
    study_.group = -1;
    ref_.sync_fails = true;
    EXPECT_EQ(read_all(), 1008);
    EXPECT_EQ(numbers(), std::vector<int>{141});
}

// With no strata list, every row goes into one unlabelled stratum, even the row with a missing
// age. That gives events 1 + 2 + 3 = 6 and time 60, and every reference row counts toward the
// weight: 100 + 200 = 300.
TEST_F(Reading, WithoutStrataEveryRowIsOneStratum) {
    parse_.bit(kBitDirect).bit(kBitPopulation).bit(kBitReference).handle(kSlotData, &study_).handle(kSlotRefdata, &ref_);
    parse_.list(kSlotPopEvent, {1}).list(kSlotPopTotal, {2}).names(kSlotRefTotal, {"refpop"});
    study_.groups = {{study_row(1, 10, "A", 1), study_row(2, 20, "A", 2), study_row(3, 30, "A", M)}};
    ref_.groups = {{ref_row(1, 100), ref_row(2, 200)}};
    ASSERT_EQ(read_all(), -1);
    ASSERT_EQ(strata_[0].size(), 1u);
    EXPECT_EQ(strata_[0][0].label, "");
    EXPECT_EQ(strata_[0][0].events0, 6);
    EXPECT_EQ(strata_[0][0].time0, 60);
    EXPECT_EQ(strata_[0][0].weight, 300);
}

}  // namespace

// Rows that repeat an order of strata and then leave it land in the same
// strata as any other order: every row is counted once in its own stratum,
// and 0 and -0 are one stratum.
TEST_F(Reading, RepeatingAndBrokenStrataOrders) {
    // Counting the ages gives 0 three times (-0.0 included), 1 four times, 2 six times and 3 five
    // times. Each row has 1 event and time 10, so the times are ten times those counts.
    direct();
    std::vector<double> ages = {1, 2, 3, 1, 2, 3, 1, 2, 3, 3, 1, 2, 2, 2, 0, -0.0, 3, 0};
    study_.groups = {{}};
    for (double age : ages) study_.groups[0].push_back(study_row(1, 10, "A", age));
    ref_.groups = {{ref_row(0, 500), ref_row(1, 1000), ref_row(2, 2000), ref_row(3, 3000)}};
    ASSERT_EQ(read_all(), -1);
    ASSERT_EQ(strata_[0].size(), 4u);
    const double expected[] = {3, 4, 6, 5};  // rows of age 0 (and -0), 1, 2, 3
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(strata_[0][k].label, "age=" + std::to_string(k));
        EXPECT_EQ(strata_[0][k].events0, expected[k]) << k;
        EXPECT_EQ(strata_[0][k].time0, 10 * expected[k]) << k;
    }
}
