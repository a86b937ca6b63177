// The option setup on hand-built parse results: option decisions, defaults,
// the multiplier, plots, and every check with its message and exit code.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kiv/vek/session.h"
#include "tests/input/fake_host.h"
#include "tests/support/host_fixture.h"
#include "velmora/module/stages.h"
#include "velmora/syntax/grammar_names.h"
#include "velmora/syntax/options.h"

namespace {

class Setup : public HostFixture {
protected:
    // The base SetUp runs before the step begins, and TearDown mirrors this by calling the base
    // TearDown last, after the step has ended.
    void SetUp() override {
        HostFixture::SetUp();
        session_.begin_step("VELMORA", 1);
        // The task's previous proc block is saved here and put back in TearDown, so tests that
        // follow see the block they had before.
        saved_block_ = kiv::runner::control_block()->current_task->proc_block;
        // With the current task pointing at block_, the tests can read back what sratini stores in
        // it, such as proc_state1 and proc_state2.
        kiv::runner::control_block()->current_task->proc_block = &block_;
        study_.name = "WORK.STUDY";
        // Parse lists name study variables by 1-based position in this order: {1} is deaths, {2}
        // pop, {3} rate, {4} sex, {5} age and {6} region. The cases below rely on this, as in the
        // axis label "age * region" for {5, 6} and the group name "sex" for {4}.
        study_.vars = {{"deaths"}, {"pop"}, {"rate"}, {"sex", 2, 1}, {"age"}, {"region", 2, 8}};
        ref_.name = "WORK.US2000";
        // In the reference, age is variable 1 and region is variable 5, which are the numbers the
        // reference bindings carry. label is the variable the non-numeric check uses.
        ref_.vars = {{"age"}, {"refpop"}, {"refdeaths"}, {"label", 2, 10}, {"region", 2, 8}};
        // The fake parser hands sratini whatever g_parse points at, so tests that build their own
        // fake::Parse repoint it before run().
        fake::g_parse = parse_.get();
        // A zero status lets the parse succeed; AFailedParseEndsTheStepWithItsStatus sets a
        // nonzero one to make run() return it.
        fake::g_parse_status = 0;
    }
    void TearDown() override {
        // The saved block is restored before the step ends, in the reverse order of SetUp.
        kiv::runner::control_block()->current_task->proc_block = saved_block_;
        session_.end_step(0);
        HostFixture::TearDown();
    }

    // A valid DIRECT step: study with EVENT= and TOTAL=, reference TOTAL=.
    void direct() {
        // DIRECT needs the method, POPULATION and REFERENCE bits and both data sets; dropping each
        // one of these is its own case in ChecksAndTheirMessages.
        parse_.bit(kBitDirect).bit(kBitPopulation).bit(kBitReference).handle(kSlotData, &study_).handle(kSlotRefdata, &ref_);
        // Events come from study variable 1 and totals from variable 2, while the reference total
        // is given by name, so both the positional path and the named path are exercised.
        parse_.list(kSlotPopEvent, {1}).list(kSlotPopTotal, {2}).names(kSlotRefTotal, {"refpop"});
    }
    // exit_code_of gives -1 when sratini returns normally, or else the exit code it ended the step
    // with; every run() comparison below tests this value.
    int run() { return exit_code_of([&] { sratini(&state_); }); }

    fake::Services services_;
    kiv::vek::Session session_;
    // Value-initialised, so every field starts at zero or null until sratini fills it.
    KivProcBlock block_{};
    KivProcBlock* saved_block_ = nullptr;
    // ChecksAndTheirMessages copies these per case, so changes such as bylist or status23 stay
    // inside that case.
    fake::DataSet study_, ref_;
    // Only the tests that call direct() use this parse; the table-driven tests build a fresh one
    // for each case.
    fake::Parse parse_;
};

TEST_F(Setup, DefaultsOfAPlainDirectStep) {
    direct();
    ASSERT_EQ(run(), -1);
    // sratini stores the same state pointer in both proc_state slots of the block.
    EXPECT_EQ(block_.proc_state1, &state_);
    EXPECT_EQ(block_.proc_state2, &state_);
    EXPECT_EQ(state_.parse, parse_.get());
    EXPECT_EQ(state_.int_size, 4);
    EXPECT_EQ(state_.dbl_size, 8);
    // With no STAT= or CL= bits, the statistic defaults to rate, the limits to normal and alpha to
    // 0.05.
    EXPECT_EQ(state_.stat, kRate);
    EXPECT_EQ(state_.method, kDirect);
    EXPECT_EQ(state_.alpha, 0.05);
    EXPECT_EQ(state_.cl_kind, kClNormal);
    EXPECT_EQ(state_.effect, 0);
    // The default multiplier is 10^5, so mult_digits holds the exponent 5 and mult_text holds its
    // decimal form "100000".
    EXPECT_EQ(state_.mult, 100000);
    EXPECT_EQ(state_.mult_digits, 5);
    EXPECT_EQ(std::string(state_.mult_text.text, size_t(state_.mult_text.len)), "100000");
    // graphics_on is 1 unless the session calls set_graphics(false); GraphicsDisabled covers that
    // other case.
    EXPECT_NE(state_.output_manager, nullptr);
    EXPECT_EQ(state_.graphics_on, 1);
    EXPECT_EQ(state_.plot_rate, 1);   // a rate plot by default when graphics are on
    EXPECT_EQ(state_.plot_display, kDisplayLevel);
    EXPECT_EQ(state_.plot_strata_axis, kAxisVertical);
    EXPECT_EQ(state_.data, &study_);
    EXPECT_EQ(state_.refdata, &ref_);
    EXPECT_EQ(std::string(state_.data_info.name, size_t(state_.data_info.name_length)), "WORK.STUDY");
    // Labels are length-counted text, not NUL-terminated, so each one is read back through its
    // len.
    EXPECT_EQ(std::string(state_.label[kLabelMethod].text, size_t(state_.label[kLabelMethod].len)), "Direct");
    EXPECT_EQ(std::string(state_.label[kLabelClType].text, size_t(state_.label[kLabelClType].len)), "Normal");
    EXPECT_EQ(std::string(state_.pop_label[kPopReference].text, size_t(state_.pop_label[kPopReference].len)), "Reference Population");
    EXPECT_EQ(state_.value_width, 11);   // "WORK.US2000"
    EXPECT_EQ(state_.exit_code, 0);
    // A plain DIRECT step raises no message at all.
    EXPECT_TRUE(numbers().empty());
}

// Option decisions: parse bits and slots -> fields.
TEST_F(Setup, OptionDecisions) {
    // Each case adds its own bits and slots to the base DIRECT parse and then checks only the
    // fields it is about.
    struct Case {
        const char* what;
        std::function<void(fake::Parse&)> parse;
        std::function<void(const RatState&)> check;
    };
    const std::vector<Case> cases = {
        {"CL=LOGNORMAL ALPHA=0.999", [](auto& p) { p.bit(kBitClLognormal).number(kSlotAlpha, 0.999); },
         [](const RatState& s) {
             // 0.999 lies strictly inside (0, 1), so it is kept as given; 0 and 1 themselves fail
             // in ChecksAndTheirMessages.
             EXPECT_EQ(s.cl_kind, kClLognormal);
             EXPECT_EQ(s.alpha, 0.999);
         }},
        {"CL=NONE", [](auto& p) { p.bit(kBitClNone); }, [](const RatState& s) { EXPECT_EQ(s.cl_kind, kClNone); }},
        {"CL=GAMMA", [](auto& p) { p.bit(kBitClGamma); }, [](const RatState& s) { EXPECT_EQ(s.cl_kind, kClGamma); }},
        {"CL=GAMMA(TYPE=CONSERVATIVE)", [](auto& p) { p.bit(kBitClGamma).bit(kBitClGammaConservative); },
         [](const RatState& s) {
             // The conservative gamma type gets its own cl_kind but shares the "Gamma" label with
             // the plain type.
             EXPECT_EQ(s.cl_kind, kClGammaConservative);
             EXPECT_EQ(std::string(s.label[kLabelClType].text, size_t(s.label[kLabelClType].len)), "Gamma");
         }},
        {"EFFECT=DIFF with GROUP", [](auto& p) { p.bit(kBitEffect).bit(kBitEffectDiff).list(kSlotGroup, {4}); },
         [](const RatState& s) {
             EXPECT_EQ(s.effect, kDiff);
             // The group name is taken from study variable 4, sex.
             EXPECT_EQ(s.ngroup, 1);
             EXPECT_EQ(std::string(s.group_name.text, size_t(s.group_name.len)), "sex");
         }},
        {"STRATA / EFFECT without EFFECT", [](auto& p) { p.bit(kBitStrataEffect).list(kSlotGroup, {4}); },
         [](const RatState& s) {
             // STRATA / EFFECT on its own leaves the step's effect off but still gives the strata
             // an effect, which is ratio when no DIFF bit is set.
             EXPECT_EQ(s.effect, 0);
             EXPECT_EQ(s.strata_effect, kRatio);
         }},
        {"STRATA / STATS(CL=LOGNORMAL)", [](auto& p) { p.bit(kBitStrataStats).bit(kBitStatsClLognormal); },
         [](const RatState& s) {
             // A STATS(CL=) request is kept in stats_cl_req and also becomes the limit type that
             // the strata statistics use.
             EXPECT_EQ(s.show_strata_stats, 1);
             EXPECT_EQ(s.stats_cl_req, kClLognormal);
             EXPECT_EQ(s.strata_stats_cl, kClLognormal);
             EXPECT_EQ(std::string(s.label[kLabelStatsClType].text, size_t(s.label[kLabelStatsClType].len)), "Lognormal");
         }},
        {"STATS(CL=NONE) with the rate plot", [](auto& p) { p.bit(kBitStrataStats).bit(kBitStatsClNone); },
         [](const RatState& s) {
             // The request for no limits is recorded, but the default rate plot needs limits, so
             // normal ones are used for both the plot and the strata statistics.
             EXPECT_EQ(s.stats_cl_req, kClNone);
             EXPECT_EQ(s.plot_cl, kClNormal);
             EXPECT_EQ(s.strata_stats_cl, kClNormal);   // the plot's limits are computed
         }},
        {"STAT=RATE(MULT=1000)", [](auto& p) { p.number(kSlotStatMult, 1000); },
         [](const RatState& s) {
             // 1000 = 10^3 gives 3 digits. The population multiplier follows the statement's
             // multiplier when no POPULATION RATE(MULT=) is given.
             EXPECT_EQ(s.mult, 1000);
             EXPECT_EQ(s.mult_d, 1000.0);
             EXPECT_EQ(s.mult_digits, 3);
             EXPECT_EQ(std::string(s.mult_text.text, size_t(s.mult_text.len)), "1000");
             EXPECT_EQ(s.pop_mult, 1000.0);
             EXPECT_EQ(s.pop_mult_active, 1000);
         }},
        {"STAT=RATE(MULT=1)", [](auto& p) { p.number(kSlotStatMult, 1); },
         [](const RatState& s) {
             // 1 = 10^0, so a multiplier of one has zero digits.
             EXPECT_EQ(s.mult, 1);
             EXPECT_EQ(s.mult_digits, 0);
         }},
        {"STAT=RISK", [](auto& p) { p.bit(kBitStatRisk); },
         [](const RatState& s) {
             // Under RISK no rate multiplier applies: mult is 0, while the double and the text act
             // as a factor of 1.
             EXPECT_EQ(s.stat, kRisk);
             EXPECT_EQ(s.mult, 0);
             EXPECT_EQ(s.mult_d, 1.0);
             EXPECT_EQ(s.mult_digits, 0);
             EXPECT_EQ(std::string(s.mult_text.text, size_t(s.mult_text.len)), "1");
             EXPECT_EQ(s.pop_mult_active, 0);
         }},
        {"PLOTS=ALL", [](auto& p) { p.bit(kBitPlots).bit(kBitPlotAll).bit(kBitEffect).list(kSlotGroup, {4}); },
         [](const RatState& s) {
             // PLOTS=ALL under DIRECT turns on every plot except the SMR one. The effect plot
             // takes the effect kind, which is ratio here because DIFF is not set.
             EXPECT_EQ(s.plot_dist, 1);
             EXPECT_EQ(s.plot_rate, 1);
             EXPECT_EQ(s.plot_smr, 0);
             EXPECT_EQ(s.plot_effect, kRatio);
         }},
        {"PLOTS(ONLY)=(DIST EFFECT) DISPLAY=INDEX STRATUM=HORIZONTAL",
         [](auto& p) {
             p.bit(kBitPlots).bit(kBitPlotsOnly).bit(kBitPlotDist).bit(kBitPlotEffect).bit(kBitPlotDisplayIndex).bit(kBitPlotStrataHorizontal);
             p.bit(kBitEffect).bit(kBitEffectDiff).list(kSlotGroup, {4});
         },
         [](const RatState& s) {
             // ONLY drops the default rate plot, so just the listed plots remain.
             EXPECT_EQ(s.plot_rate, 0);
             EXPECT_EQ(s.plot_dist, 1);
             EXPECT_EQ(s.plot_effect, kDiff);
             EXPECT_EQ(s.plot_display, kDisplayIndex);
             EXPECT_EQ(s.plot_strata_axis, kAxisHorizontal);
         }},
        {"PLOTS=NONE alone", [](auto& p) { p.bit(kBitPlots).bit(kBitPlotNone); },
         [](const RatState& s) { EXPECT_EQ(s.plot_rate + s.plot_dist + s.plot_effect + s.plot_smr, 0); }},
        {"(AF) with EXPOSED=", [](auto& p) {
             // The EXPOSED= value is stored without its leading and trailing blanks, so "   F  "
             // becomes "F".
             p.bit(kBitAf).text(kSlotExposed, "   F  ").list(kSlotGroup, {4});
         },
         [](const RatState& s) {
             EXPECT_EQ(s.show_af, 1);
             EXPECT_EQ(s.af_exposed_given, 1);
             EXPECT_EQ(std::string(s.af_exposed.text, size_t(s.af_exposed.len)), "F");
         }},
        {"STRATA ORDER=DATA, two variables",
         [](auto& p) { p.list(kSlotStrata, {5, 6}).number(kSlotStrataOrder, 1); },
         [](const RatState& s) {
             // ORDER number 1 selects data order, and the axis label joins the strata names with "
             // * ".
             EXPECT_EQ(s.nstrata, 2);
             EXPECT_EQ(s.strata_order, kOrderData);
             EXPECT_NE(s.level_list, nullptr);
             EXPECT_EQ(std::string(s.strata_axis_label, size_t(s.strata_axis_label_len)), "age * region");
         }},
        {"POPULATION RATE= with EVENT=", [](auto& p) { p.list(kSlotPopRate, {3}); },
         [](const RatState& s) {
             // RATE= together with the base EVENT= and TOTAL= counts three population variables
             // and sets all three has_ flags.
             EXPECT_EQ(s.pop_nvars, 3);
             EXPECT_EQ(s.has_rate + s.has_events + s.has_time, 3);
         }},
    };
    // Each case starts from a fresh parse with the same base DIRECT statement, so bits from
    // earlier cases are not carried over; state_ is reused across the cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Parse parse;
        // g_parse is repointed because the fixture's parse_ is not used in this loop.
        fake::g_parse = parse.get();
        parse.bit(kBitDirect).bit(kBitPopulation).bit(kBitReference).handle(kSlotData, &study_).handle(kSlotRefdata, &ref_);
        parse.list(kSlotPopEvent, {1}).list(kSlotPopTotal, {2}).names(kSlotRefTotal, {"refpop"});
        c.parse(parse);
        // Messages are cleared so that numbers() reflects only this case.
        ctx_.messages.clear();
        ASSERT_EQ(run(), -1);
        c.check(state_);
        EXPECT_TRUE(numbers().empty());
    }
}

TEST_F(Setup, BindingsOfTheStudyAndTheReference) {
    direct();
    parse_.list(kSlotGroup, {4}).list(kSlotStrata, {5, 6}).names(kSlotRefEvent, {"REFDEATHS"});
    ASSERT_EQ(run(), -1);
    // Study: EVENT, TOTAL, GROUP formatted and raw, each STRATA variable formatted and raw/numeric.
    ASSERT_EQ(study_.bindings.size(), 8u);
    EXPECT_EQ(study_.bindings[0].dest, reinterpret_cast<char*>(&state_.row_events));
    EXPECT_EQ(study_.bindings[1].dest, reinterpret_cast<char*>(&state_.row_time));
    EXPECT_EQ(study_.bindings[2].mode, kBindFormatted);
    EXPECT_EQ(study_.bindings[3].mode, kBindRaw);
    // age is numeric, so its raw value goes into the numeric key array, while region, with length
    // 8, goes into the character key buffer.
    EXPECT_EQ(study_.bindings[5].dest, reinterpret_cast<char*>(&state_.cur_num_key[0]));
    // The formatted key buffer holds the strata values end to end. age's formatted value takes the
    // first 16 bytes, so region's starts at offset 16, and fmt_total is 16 + 8 = 24.
    EXPECT_EQ(study_.bindings[6].dest, state_.cur_fmt_key + 16);
    EXPECT_EQ(study_.bindings[7].dest, state_.cur_char_key);
    EXPECT_EQ(state_.fmt_total, 24);
    EXPECT_EQ(state_.char_total, 8);
    // char_total is region's length, 8, and the group's formatted width is sex's length, 1.
    EXPECT_EQ(state_.group_fmt_width, 1);
    // Reference: the strata into the same buffers, then EVENT and TOTAL.
    ASSERT_EQ(ref_.bindings.size(), 6u);
    // The reference's first strata binding writes into the study's formatted key buffer, not into
    // a buffer of its own.
    EXPECT_EQ(ref_.bindings[0].dest, state_.cur_fmt_key);
    EXPECT_EQ(ref_.bindings[0].number, 1);
    // Binding numbers are positions in the reference: age is 1 and region is 5.
    EXPECT_EQ(ref_.bindings[3].number, 5);
    EXPECT_EQ(ref_.bindings[4].dest, reinterpret_cast<char*>(&state_.ref_row_events));
    EXPECT_EQ(ref_.bindings[5].dest, reinterpret_cast<char*>(&state_.ref_row_time));
    // Two reference variables are bound, TOTAL= and EVENT=; together they give a rate, so
    // ref_has_rate is set.
    EXPECT_EQ(state_.ref_nvars, 2);
    EXPECT_EQ(state_.ref_has_rate, 1);
    // The name "REFDEATHS" matched the variable refdeaths, since the run went on; the stored name
    // keeps the spelling as given.
    EXPECT_EQ(std::string(state_.ref_names[1].text, size_t(state_.ref_names[1].len)), "REFDEATHS");
}

TEST_F(Setup, ReferenceValues) {
    struct Case {
        const char* what;
        std::function<void(fake::Parse&)> parse;
        // The expected reference rate as a proportion, after division by its multiplier.
        double refrate;
    } cases[] = {
        {"REFRATE= in the rate multiplier", [](auto& p) { p.number(kSlotRefrate, 250); }, 0.0025},
        {"REFRATE(MULT=1000)=", [](auto& p) { p.number(kSlotRefrate, 25).number(kSlotRefrateMult, 1000); }, 0.025},
        {"REFEVENT= and REFTOTAL=",
         [](auto& p) { p.number(kSlotRefevent, 30).number(kSlotReftotal, 600); }, 0.05},
        {"REFRATE= wins over REFEVENT=/REFTOTAL=",
         [](auto& p) { p.number(kSlotRefrate, 100).number(kSlotRefevent, 30).number(kSlotReftotal, 600); },
         0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Parse parse;
        fake::g_parse = parse.get();
        parse.bit(kBitDirect).bit(kBitPopulation).bit(kBitReference).handle(kSlotData, &study_).handle(kSlotRefdata, &ref_);
        parse.list(kSlotPopEvent, {1}).list(kSlotPopTotal, {2}).names(kSlotRefTotal, {"refpop"});
        c.parse(parse);
        ASSERT_EQ(run(), -1);
        // With the default multiplier 100000, REFRATE=250 gives 250/100000 = 0.0025. MULT=1000
        // gives 25/1000 = 0.025. REFEVENT=30 over REFTOTAL=600 gives 0.05. When REFRATE=100 is
        // also given it wins, giving 100/100000 = 0.001.
        EXPECT_DOUBLE_EQ(state_.refrate_value, c.refrate);
    }
}

// Every check of the option setup and the binding: message, severity and exit code.
TEST_F(Setup, ChecksAndTheirMessages) {
    struct Case {
        const char* what;
        std::function<void(fake::Parse&, fake::DataSet&, fake::DataSet&)> change;
        std::vector<int> messages;   // set 908, or 210 for 1100 and 1104
        int exit;                    // -1: the setup goes on
        int exit_code = 0;           // the step's exit code after the setup when it went on
        // Expected message texts, compared in order with the first messages raised; an empty list
        // checks no text.
        std::vector<std::string> texts = {};
    };
    // Cases with exit 3000 or 1008 end the step, while those with -1 only warn and may still leave
    // exit_code at 4. In the host refusal case no message is raised, and the exit is the host's
    // status, 1017.
    const std::vector<Case> cases = {
        {"no METHOD=", [](auto& p, auto&, auto&) { p.clear_bit(kBitDirect); }, {114}, 3000},
        {"ALPHA=0", [](auto& p, auto&, auto&) { p.number(kSlotAlpha, 0); }, {126}, 3000, 0,
         {"The CL(ALPHA=) value must lie strictly between 0 and 1."}},
        {"ALPHA=1", [](auto& p, auto&, auto&) { p.number(kSlotAlpha, 1); }, {126}, 3000},
        {"MULT=2500", [](auto& p, auto&, auto&) { p.number(kSlotStatMult, 2500); }, {127}, 3000},
        {"MULT=9999 is not a power of ten", [](auto& p, auto&, auto&) { p.number(kSlotStatMult, 9999); }, {127}, 3000},
        {"MULT=0", [](auto& p, auto&, auto&) { p.number(kSlotStatMult, 0); }, {127}, 3000},
        {"POPULATION RATE(MULT=20)", [](auto& p, auto&, auto&) { p.number(kSlotPopMult, 20); }, {127}, 3000},
        {"POPULATION RATE(MULT=) with RISK", [](auto& p, auto&, auto&) { p.bit(kBitStatRisk).number(kSlotPopMult, 10); },
         {120}, -1, 0, {"The MULT= option does not apply with STAT=RISK and is ignored."}},
        {"REFERENCE RATE(MULT=0)", [](auto& p, auto&, auto&) { p.number(kSlotRefMult, 0); }, {127}, 3000},
        {"REFERENCE RATE(MULT=) with RISK", [](auto& p, auto&, auto&) { p.bit(kBitStatRisk).number(kSlotRefMult, 10); },
         {120}, -1},
        {"REFRATE(MULT=30)", [](auto& p, auto&, auto&) { p.number(kSlotRefrate, 3).number(kSlotRefrateMult, 30); },
         {127}, 3000},
        {"REFRATE= with RISK", [](auto& p, auto&, auto&) { p.bit(kBitStatRisk).number(kSlotRefrate, 3); }, {120}, -1},
        {"REFRISK= with RATE", [](auto& p, auto&, auto&) { p.number(kSlotRefrisk, 0.1); }, {120}, -1, 0,
         {"The REFRISK= option does not apply with STAT=RATE and is ignored."}},
        {"CL=POISSON with DIRECT", [](auto& p, auto&, auto&) { p.bit(kBitClPoisson); }, {122}, -1},
        {"CL=GAMMA with RISK", [](auto& p, auto&, auto&) { p.bit(kBitClGamma).bit(kBitClGammaConservative).bit(kBitStatRisk); },
         {123}, -1},
        {"STATS(CL=POISSON) with RISK", [](auto& p, auto&, auto&) { p.bit(kBitStrataStats).bit(kBitStatsClPoisson).bit(kBitStatRisk); },
         {121}, -1, 0, {"CL=POISSON in the STRATA option STATS does not apply with STAT=RISK; normal limits are used."}},
        {"STRATA / SMR with DIRECT", [](auto& p, auto&, auto&) { p.bit(kBitStrataSmr); }, {116}, -1, 4,
         {"The STRATA option SMR is ignored with METHOD=DIRECT."}},
        {"PLOTS=SMR with DIRECT", [](auto& p, auto&, auto&) { p.bit(kBitPlots).bit(kBitPlotSmr); }, {115}, -1, 4,
         {"The PLOTS=SMR option is ignored with METHOD=DIRECT."}},
        {"PLOTS=(NONE RATE)", [](auto& p, auto&, auto&) { p.bit(kBitPlots).bit(kBitPlotNone).bit(kBitPlotRate); }, {1100}, -1},
        {"EFFECT without GROUP=", [](auto& p, auto&, auto&) { p.bit(kBitEffect).bit(kBitPlots).bit(kBitPlotEffect); },
         {119, 119}, -1, 4},
        {"no DATA=", [](auto& p, auto&, auto&) { p.clear(6); }, {109}, 3000},
        {"no POPULATION statement", [](auto& p, auto&, auto&) { p.clear_bit(kBitPopulation); }, {109}, 3000},
        {"DIRECT without REFDATA=", [](auto& p, auto&, auto&) { p.clear(8); }, {110}, 3000},
        {"DIRECT without REFERENCE", [](auto& p, auto&, auto&) { p.clear_bit(kBitReference); }, {110}, 3000},
        {"a STRATA variable not in REFDATA=", [](auto& p, auto&, auto&) { p.list(kSlotStrata, {4}); }, {125}, 1008, 0,
         {"The STRATA variable sex was not found in the REFDATA= data set."}},
        {"a REFERENCE variable not in REFDATA=", [](auto& p, auto&, auto&) { p.names(kSlotRefEvent, {"nodeaths"}); },
         {139}, 1008},
        {"a REFERENCE variable that is not numeric", [](auto& p, auto&, auto&) { p.names(kSlotRefEvent, {"label"}); },
         {140}, 3000},
        {"REFDATA= with some BY variables", [](auto&, auto&, auto& r) { r.bylist = 1; }, {128}, 1008},
        {"the host refuses the reference", [](auto&, auto&, auto& r) { r.status23 = 1017; }, {}, 1017},
        {"POPULATION EVENT= alone", [](auto& p, auto&, auto&) { p.clear(kSlotPopTotal); }, {129}, 3000},
        {"REFERENCE RATE= with RISK", [](auto& p, auto&, auto&) { p.bit(kBitStatRisk).names(kSlotRefRate, {"refpop"}); },
         {120}, -1, 0, {"The RATE= option does not apply with STAT=RISK and is ignored."}},
        {"DIRECT without a reference total", [](auto& p, auto&, auto&) { p.clear(kSlotRefTotal); }, {133}, 3000},
        {"DIRECT without a reference number at risk",
         [](auto& p, auto&, auto&) { p.bit(kBitStatRisk).clear(kSlotRefTotal); }, {134}, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Parse parse;
        // The fixture's data sets are copied, so a case can change the reference, for example
        // bylist or status23, without affecting later cases.
        fake::DataSet study = study_, ref = ref_;
        parse.bit(kBitDirect).bit(kBitPopulation).bit(kBitReference).handle(kSlotData, &study).handle(kSlotRefdata, &ref);
        parse.list(kSlotPopEvent, {1}).list(kSlotPopTotal, {2}).names(kSlotRefTotal, {"refpop"});
        // The parse handles already point at the copies, so the change reaches the data sets that
        // sratini will see.
        c.change(parse, study, ref);
        fake::g_parse = parse.get();
        ctx_.messages.clear();
        EXPECT_EQ(run(), c.exit);
        std::vector<int> got;
        for (const auto& m : ctx_.messages) got.push_back(m.number);
        EXPECT_EQ(got, c.messages);
        // Only as many texts as both lists hold are compared; a missing message is already caught
        // by the number comparison above.
        for (size_t i = 0; i < c.texts.size() && i < ctx_.messages.size(); ++i)
            EXPECT_EQ(ctx_.messages[i].text, c.texts[i]);
        // exit_code is read only when the setup went on; after an early exit, state_ is not
        // checked.
        if (c.exit == -1) {
            EXPECT_EQ(state_.exit_code, c.exit_code);
        }
    }
}

// Checks that depend on the method: INDIRECT and MH.
TEST_F(Setup, ChecksOfIndirectAndMh) {
    struct Case {
        const char* what;
        int method;
        std::function<void(fake::Parse&)> parse;
        std::vector<int> messages;
        int exit;
        // Optional, so cases that expect the step to end need no check.
        std::function<void(const RatState&)> check = nullptr;
    };
    // INDIRECT with CL=GAMMA warns and uses normal limits, and MH with CL=POISSON does the same,
    // while INDIRECT keeps CL=POISSON without a message.
    const std::vector<Case> cases = {
        {"INDIRECT with GROUP=", kBitIndirect, [](auto& p) { p.list(kSlotGroup, {4}); }, {118}, 3000},
        {"INDIRECT with EFFECT and STRATA / EFFECT", kBitIndirect, [](auto& p) { p.bit(kBitEffect).bit(kBitStrataEffect); },
         {115, 116}, -1, [](const RatState& s) {
             // EFFECT and STRATA / EFFECT are both dropped under INDIRECT, each with its own
             // warning, leaving the SMR shown and exit code 4.
             EXPECT_EQ(s.effect, 0);
             EXPECT_EQ(s.strata_effect, 0);
             EXPECT_EQ(s.show_smr, 1);
             EXPECT_EQ(s.exit_code, 4);
         }},
        {"INDIRECT with CL=POISSON", kBitIndirect, [](auto& p) { p.bit(kBitClPoisson); }, {}, -1,
         [](const RatState& s) { EXPECT_EQ(s.cl_kind, kClPoisson); }},
        {"INDIRECT with CL=GAMMA", kBitIndirect, [](auto& p) { p.bit(kBitClGamma); }, {124}, -1,
         [](const RatState& s) { EXPECT_EQ(s.cl_kind, kClNormal); }},
        {"INDIRECT with PLOTS=ALL and PLOTS=EFFECT", kBitIndirect,
         [](auto& p) { p.bit(kBitPlots).bit(kBitPlotAll); }, {}, -1, [](const RatState& s) {
             // PLOTS=ALL under INDIRECT turns on the SMR plot with normal limits and leaves the
             // effect plot off, without a message.
             EXPECT_EQ(s.plot_smr, 1);
             EXPECT_EQ(s.plot_smr_cl, kClNormal);
             EXPECT_EQ(s.strata_smr_cl, kClNormal);
             EXPECT_EQ(s.plot_effect, 0);
         }},
        {"INDIRECT with PLOTS=EFFECT", kBitIndirect, [](auto& p) { p.bit(kBitPlots).bit(kBitPlotEffect); }, {115}, -1},
        {"INDIRECT without population totals", kBitIndirect, [](auto& p) { p.clear(kSlotPopTotal); }, {131}, 3000},
        {"INDIRECT RISK without population totals", kBitIndirect,
         [](auto& p) { p.bit(kBitStatRisk).clear(kSlotPopTotal); }, {132}, 3000},
        {"INDIRECT with only POPULATION RATE=", kBitIndirect,
         [](auto& p) { p.clear(kSlotPopTotal).clear(kSlotPopEvent).list(kSlotPopRate, {3}); }, {131}, 3000},
        {"INDIRECT without a reference rate", kBitIndirect, [](auto& p) { p.clear(kSlotRefEvent); }, {130}, 3000},
        {"INDIRECT without events, with (AF), SMR and its plot", kBitIndirect,
         [](auto& p) {
             p.clear(kSlotPopEvent);
             p.bit(kBitAf).bit(kBitStrataSmr).bit(kBitPlots).bit(kBitPlotSmr);
         },
         {135, 136, 138, 137}, -1, [](const RatState& s) {
             // Without events, the SMR, (AF), STRATA / SMR and the SMR plot are all turned off,
             // each with its own message, and the limit requests fall to zero.
             EXPECT_EQ(s.show_smr + s.show_af + s.show_strata_smr + s.plot_smr, 0);
             EXPECT_EQ(s.exit_code, 4);
             EXPECT_EQ(s.stats_cl_req, 0);
             EXPECT_EQ(s.plot_cl, 0);
         }},
        {"INDIRECT with RATE= and TOTAL=: events are derivable", kBitIndirect,
         [](auto& p) { p.clear(kSlotPopEvent).list(kSlotPopRate, {3}); }, {}, -1,
         [](const RatState& s) {
             // Events count as present because the rate and the total yield them, so the SMR stays
             // on.
             EXPECT_EQ(s.show_smr, 1);
             EXPECT_EQ(s.has_events, 1);
         }},
        {"INDIRECT without events but with POPEVENT=", kBitIndirect,
         [](auto& p) { p.clear(kSlotPopEvent).number(kSlotPopevent, 12); }, {}, -1,
         [](const RatState& s) {
             // POPEVENT=12 supplies the events when no EVENT= is given, so the SMR stays on.
             EXPECT_EQ(s.show_smr, 1);
             EXPECT_EQ(s.popevent_value, 12);
         }},
        {"MH with REFDATA=", kBitMh, [this](auto& p) { p.list(kSlotGroup, {4}).handle(kSlotRefdata, &ref_); }, {111}, 3000},
        {"MH with REFERENCE", kBitMh, [](auto& p) { p.list(kSlotGroup, {4}).bit(kBitReference); }, {111}, 3000},
        {"MH with CL=POISSON", kBitMh, [](auto& p) { p.list(kSlotGroup, {4}).bit(kBitClPoisson); }, {122}, -1,
         [](const RatState& s) { EXPECT_EQ(s.cl_kind, kClNormal); }},
        {"MH without GROUP=", kBitMh, [](auto&) {}, {117}, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Parse parse;
        // Base for both methods: the method bit from the case, POPULATION with events and totals,
        // and the study. MH gets no reference unless a case adds one.
        parse.bit(c.method).bit(kBitPopulation).handle(kSlotData, &study_);
        parse.list(kSlotPopEvent, {1}).list(kSlotPopTotal, {2});
        // Only INDIRECT gets REFERENCE with the total and event given by name, so the MH cases
        // that add REFDATA= or REFERENCE raise message 111.
        if (c.method == kBitIndirect)
            parse.bit(kBitReference).handle(kSlotRefdata, &ref_).names(kSlotRefTotal, {"refpop"}).names(kSlotRefEvent, {"refdeaths"});
        c.parse(parse);
        fake::g_parse = parse.get();
        ctx_.messages.clear();
        EXPECT_EQ(run(), c.exit);
        // The whole message list is compared in order, so an extra or reordered warning fails the
        // case.
        EXPECT_EQ(numbers(), c.messages);
        if (c.check && c.exit == -1) c.check(state_);
    }
}

TEST_F(Setup, GraphicsDisabled) {
    session_.set_graphics(false);
    direct();
    parse_.bit(kBitPlots).bit(kBitPlotAll);
    ASSERT_EQ(run(), -1);
    // Asking for plots with graphics off raises message 1104 from set 210, sets exit code 4 and
    // turns every plot off.
    EXPECT_EQ(numbers(210), std::vector<int>{1104});
    EXPECT_EQ(state_.exit_code, 4);
    EXPECT_EQ(state_.graphics_on, 0);
    EXPECT_EQ(state_.plot_rate + state_.plot_dist + state_.plot_effect, 0);

    // Without a PLOTS option: no message.
    fake::Parse quiet;
    fake::g_parse = quiet.get();
    quiet.bit(kBitDirect).bit(kBitPopulation).bit(kBitReference).handle(kSlotData, &study_).handle(kSlotRefdata, &ref_);
    quiet.list(kSlotPopEvent, {1}).list(kSlotPopTotal, {2}).names(kSlotRefTotal, {"refpop"});
    ctx_.messages.clear();
    ASSERT_EQ(run(), -1);
    EXPECT_TRUE(numbers(210).empty());
    EXPECT_EQ(state_.exit_code, 0);
}

TEST_F(Setup, AFailedParseEndsTheStepWithItsStatus) {
    direct();
    // A nonzero parse status makes sratini end the step with that same status.
    fake::g_parse_status = 1012;
    EXPECT_EQ(run(), 1012);
}

TEST(Multiplier, PowersOfTen) {
    int d = -1;
    EXPECT_TRUE(rat_power_of_ten(1, &d));
    EXPECT_EQ(d, 0);
    EXPECT_TRUE(rat_power_of_ten(1e6, &d));
    EXPECT_EQ(d, 6);
    EXPECT_TRUE(rat_power_of_ten(1e18, &d));
    EXPECT_EQ(d, 18);
    // Exact powers of ten from 1 to 1e18 are accepted, with the exponent stored in d. Zero,
    // negatives, values just below and above a power, and 1e19 are all rejected.
    for (double bad : {0.0, -10.0, 2.0, 99.0, 9999.0, 10001.0, 999999.0, 1e19})
        EXPECT_FALSE(rat_power_of_ten(bad, &d)) << bad;
}

}  // namespace
