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
#include "velmora/syntax/options.h"

namespace {

// Option bits and slots of the parse result.
enum {
    kBy = 0, kExposed = 9, kStatMult = 10, kStrata = 13, kStrataOrder = 14, kAlpha = 17,
    kGroupOrder = 18, kGroup = 19, kPopMult = 20, kPopRate = 21, kPopRisk = 22, kPopEvent = 23,
    kPopTotal = 24, kPopEventValue = 39, kRefMult = 40, kRefRate = 41, kRefRisk = 42,
    kRefEvent = 43, kRefTotal = 44, kRefRateMult = 45, kRefRateValue = 46, kRefRiskValue = 47,
    kRefEventValue = 48, kRefTotalValue = 49,
};
enum {
    bRisk = 10, bDirect = 11, bIndirect = 12, bMh = 13, bAf = 14, bPopulation = 20, bReference = 21,
    bDist = 29, bPlots = 30, bRate = 31, bOnly = 32, bEffectPlot = 33, bAll = 34, bNone = 35,
    bIndex = 36, bHorizontal = 37, bSmrPlot = 38, bRiskPlot = 39, bClNone = 40, bClLog = 41,
    bClPoisson = 42, bClGamma = 43, bConservative = 44, bEffect = 46, bDiff = 47, bMissing = 51,
    bStats = 52, bStatsNone = 53, bStatsLog = 54, bStatsPoisson = 55, bSmr = 56, bSmrNone = 57,
    bSmrLog = 58, bSmrPoisson = 59, bStrataEffect = 60,
};

class Setup : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        session_.begin_step("VELMORA", 1);
        saved_block_ = kiv::runner::control_block()->current_task->proc_block;
        kiv::runner::control_block()->current_task->proc_block = &block_;
        study_.name = "WORK.STUDY";
        study_.vars = {{"deaths"}, {"pop"}, {"rate"}, {"sex", 2, 1}, {"age"}, {"region", 2, 8}};
        ref_.name = "WORK.US2000";
        ref_.vars = {{"age"}, {"refpop"}, {"refdeaths"}, {"label", 2, 10}, {"region", 2, 8}};
        fake::g_parse = parse_.get();
        fake::g_parse_status = 0;
    }
    void TearDown() override {
        kiv::runner::control_block()->current_task->proc_block = saved_block_;
        session_.end_step(0);
        HostFixture::TearDown();
    }

    // A valid DIRECT step: study with EVENT= and TOTAL=, reference TOTAL=.
    void direct() {
        parse_.bit(bDirect).bit(bPopulation).bit(bReference).handle(6, &study_).handle(8, &ref_);
        parse_.list(kPopEvent, {1}).list(kPopTotal, {2}).names(kRefTotal, {"refpop"});
    }
    int run() { return exit_code_of([&] { sratini(&state_); }); }

    fake::Services services_;
    kiv::vek::Session session_;
    KivProcBlock block_{};
    KivProcBlock* saved_block_ = nullptr;
    fake::DataSet study_, ref_;
    fake::Parse parse_;
};

TEST_F(Setup, DefaultsOfAPlainDirectStep) {
    direct();
    ASSERT_EQ(run(), -1);
    EXPECT_EQ(block_.proc_state1, &state_);
    EXPECT_EQ(block_.proc_state2, &state_);
    EXPECT_EQ(state_.parse, parse_.get());
    EXPECT_EQ(state_.int_size, 4);
    EXPECT_EQ(state_.dbl_size, 8);
    EXPECT_EQ(state_.stat, kRate);
    EXPECT_EQ(state_.method, kDirect);
    EXPECT_EQ(state_.alpha, 0.05);
    EXPECT_EQ(state_.cl_kind, kClNormal);
    EXPECT_EQ(state_.effect, 0);
    EXPECT_EQ(state_.mult, 100000);
    EXPECT_EQ(state_.mult_digits, 5);
    EXPECT_EQ(std::string(state_.mult_text.text, size_t(state_.mult_text.len)), "100000");
    EXPECT_NE(state_.output_manager, nullptr);
    EXPECT_EQ(state_.graphics_on, 1);
    EXPECT_EQ(state_.plot_rate, 1);   // a rate plot by default when graphics are on
    EXPECT_EQ(state_.plot_display, kDisplayLevel);
    EXPECT_EQ(state_.plot_strata_axis, kAxisVertical);
    EXPECT_EQ(state_.data, &study_);
    EXPECT_EQ(state_.refdata, &ref_);
    EXPECT_EQ(std::string(state_.data_info.name, size_t(state_.data_info.name_length)), "WORK.STUDY");
    EXPECT_EQ(std::string(state_.label[4].text, size_t(state_.label[4].len)), "Direct");
    EXPECT_EQ(std::string(state_.label[0].text, size_t(state_.label[0].len)), "Normal");
    EXPECT_EQ(std::string(state_.pop_label[2].text, size_t(state_.pop_label[2].len)), "Reference Population");
    EXPECT_EQ(state_.value_width, 11);   // "WORK.US2000"
    EXPECT_EQ(state_.exit_code, 0);
    EXPECT_TRUE(numbers().empty());
}

// Option decisions: parse bits and slots -> fields.
TEST_F(Setup, OptionDecisions) {
    struct Case {
        const char* what;
        std::function<void(fake::Parse&)> parse;
        std::function<void(const RatState&)> check;
    };
    const std::vector<Case> cases = {
        {"CL=LOGNORMAL ALPHA=0.999", [](auto& p) { p.bit(bClLog).number(kAlpha, 0.999); },
         [](const RatState& s) {
             EXPECT_EQ(s.cl_kind, kClLognormal);
             EXPECT_EQ(s.alpha, 0.999);
         }},
        {"CL=NONE", [](auto& p) { p.bit(bClNone); }, [](const RatState& s) { EXPECT_EQ(s.cl_kind, kClNone); }},
        {"CL=GAMMA", [](auto& p) { p.bit(bClGamma); }, [](const RatState& s) { EXPECT_EQ(s.cl_kind, kClGamma); }},
        {"CL=GAMMA(TYPE=CONSERVATIVE)", [](auto& p) { p.bit(bClGamma).bit(bConservative); },
         [](const RatState& s) {
             EXPECT_EQ(s.cl_kind, kClGammaConservative);
             EXPECT_EQ(std::string(s.label[0].text, size_t(s.label[0].len)), "Gamma");
         }},
        {"EFFECT=DIFF with GROUP", [](auto& p) { p.bit(bEffect).bit(bDiff).list(kGroup, {4}); },
         [](const RatState& s) {
             EXPECT_EQ(s.effect, kDiff);
             EXPECT_EQ(s.ngroup, 1);
             EXPECT_EQ(std::string(s.group_name.text, size_t(s.group_name.len)), "sex");
         }},
        {"STRATA / EFFECT without EFFECT", [](auto& p) { p.bit(bStrataEffect).list(kGroup, {4}); },
         [](const RatState& s) {
             EXPECT_EQ(s.effect, 0);
             EXPECT_EQ(s.strata_effect, kRatio);
         }},
        {"STRATA / STATS(CL=LOGNORMAL)", [](auto& p) { p.bit(bStats).bit(bStatsLog); },
         [](const RatState& s) {
             EXPECT_EQ(s.show_strata_stats, 1);
             EXPECT_EQ(s.stats_cl_req, kClLognormal);
             EXPECT_EQ(s.strata_stats_cl, kClLognormal);
             EXPECT_EQ(std::string(s.label[1].text, size_t(s.label[1].len)), "Lognormal");
         }},
        {"STATS(CL=NONE) with the rate plot", [](auto& p) { p.bit(bStats).bit(bStatsNone); },
         [](const RatState& s) {
             EXPECT_EQ(s.stats_cl_req, kClNone);
             EXPECT_EQ(s.plot_cl, kClNormal);
             EXPECT_EQ(s.strata_stats_cl, kClNormal);   // the plot's limits are computed
         }},
        {"STAT=RATE(MULT=1000)", [](auto& p) { p.number(kStatMult, 1000); },
         [](const RatState& s) {
             EXPECT_EQ(s.mult, 1000);
             EXPECT_EQ(s.mult_d, 1000.0);
             EXPECT_EQ(s.mult_digits, 3);
             EXPECT_EQ(std::string(s.mult_text.text, size_t(s.mult_text.len)), "1000");
             EXPECT_EQ(s.pop_mult, 1000.0);
             EXPECT_EQ(s.pop_mult_active, 1000);
         }},
        {"STAT=RATE(MULT=1)", [](auto& p) { p.number(kStatMult, 1); },
         [](const RatState& s) {
             EXPECT_EQ(s.mult, 1);
             EXPECT_EQ(s.mult_digits, 0);
         }},
        {"STAT=RISK", [](auto& p) { p.bit(bRisk); },
         [](const RatState& s) {
             EXPECT_EQ(s.stat, kRisk);
             EXPECT_EQ(s.mult, 0);
             EXPECT_EQ(s.mult_d, 1.0);
             EXPECT_EQ(s.mult_digits, 0);
             EXPECT_EQ(std::string(s.mult_text.text, size_t(s.mult_text.len)), "1");
             EXPECT_EQ(s.pop_mult_active, 0);
         }},
        {"PLOTS=ALL", [](auto& p) { p.bit(bPlots).bit(bAll).bit(bEffect).list(kGroup, {4}); },
         [](const RatState& s) {
             EXPECT_EQ(s.plot_dist, 1);
             EXPECT_EQ(s.plot_rate, 1);
             EXPECT_EQ(s.plot_smr, 0);
             EXPECT_EQ(s.plot_effect, kRatio);
         }},
        {"PLOTS(ONLY)=(DIST EFFECT) DISPLAY=INDEX STRATUM=HORIZONTAL",
         [](auto& p) {
             p.bit(bPlots).bit(bOnly).bit(bDist).bit(bEffectPlot).bit(bIndex).bit(bHorizontal);
             p.bit(bEffect).bit(bDiff).list(kGroup, {4});
         },
         [](const RatState& s) {
             EXPECT_EQ(s.plot_rate, 0);
             EXPECT_EQ(s.plot_dist, 1);
             EXPECT_EQ(s.plot_effect, kDiff);
             EXPECT_EQ(s.plot_display, kDisplayIndex);
             EXPECT_EQ(s.plot_strata_axis, kAxisHorizontal);
         }},
        {"PLOTS=NONE alone", [](auto& p) { p.bit(bPlots).bit(bNone); },
         [](const RatState& s) { EXPECT_EQ(s.plot_rate + s.plot_dist + s.plot_effect + s.plot_smr, 0); }},
        {"(AF) with EXPOSED=", [](auto& p) {
             p.bit(bAf).text(kExposed, "   F  ").list(kGroup, {4});
         },
         [](const RatState& s) {
             EXPECT_EQ(s.show_af, 1);
             EXPECT_EQ(s.af_exposed_given, 1);
             EXPECT_EQ(std::string(s.af_exposed.text, size_t(s.af_exposed.len)), "F");
         }},
        {"STRATA ORDER=DATA, two variables",
         [](auto& p) { p.list(kStrata, {5, 6}).number(kStrataOrder, 1); },
         [](const RatState& s) {
             EXPECT_EQ(s.nstrata, 2);
             EXPECT_EQ(s.strata_order, kOrderData);
             EXPECT_NE(s.level_list, nullptr);
             EXPECT_EQ(std::string(s.strata_axis_label, size_t(s.strata_axis_label_len)), "age * region");
         }},
        {"POPULATION RATE= with EVENT=", [](auto& p) { p.list(kPopRate, {3}); },
         [](const RatState& s) {
             EXPECT_EQ(s.pop_nvars, 3);
             EXPECT_EQ(s.has_rate + s.has_events + s.has_time, 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Parse parse;
        fake::g_parse = parse.get();
        parse.bit(bDirect).bit(bPopulation).bit(bReference).handle(6, &study_).handle(8, &ref_);
        parse.list(kPopEvent, {1}).list(kPopTotal, {2}).names(kRefTotal, {"refpop"});
        c.parse(parse);
        ctx_.messages.clear();
        ASSERT_EQ(run(), -1);
        c.check(state_);
        EXPECT_TRUE(numbers().empty());
    }
}

TEST_F(Setup, BindingsOfTheStudyAndTheReference) {
    direct();
    parse_.list(kGroup, {4}).list(kStrata, {5, 6}).names(kRefEvent, {"REFDEATHS"});
    ASSERT_EQ(run(), -1);
    // Study: EVENT, TOTAL, GROUP formatted and raw, each STRATA variable formatted and raw/numeric.
    ASSERT_EQ(study_.bindings.size(), 8u);
    EXPECT_EQ(study_.bindings[0].dest, reinterpret_cast<char*>(&state_.row_events));
    EXPECT_EQ(study_.bindings[1].dest, reinterpret_cast<char*>(&state_.row_time));
    EXPECT_EQ(study_.bindings[2].mode, kBindFormatted);
    EXPECT_EQ(study_.bindings[3].mode, kBindRaw);
    EXPECT_EQ(study_.bindings[5].dest, reinterpret_cast<char*>(&state_.cur_num_key[0]));
    EXPECT_EQ(study_.bindings[6].dest, state_.cur_fmt_key + 16);
    EXPECT_EQ(study_.bindings[7].dest, state_.cur_char_key);
    EXPECT_EQ(state_.fmt_total, 24);
    EXPECT_EQ(state_.char_total, 8);
    EXPECT_EQ(state_.group_fmt_width, 1);
    // Reference: the strata into the same buffers, then EVENT and TOTAL.
    ASSERT_EQ(ref_.bindings.size(), 6u);
    EXPECT_EQ(ref_.bindings[0].dest, state_.cur_fmt_key);
    EXPECT_EQ(ref_.bindings[0].number, 1);
    EXPECT_EQ(ref_.bindings[3].number, 5);
    EXPECT_EQ(ref_.bindings[4].dest, reinterpret_cast<char*>(&state_.ref_row_events));
    EXPECT_EQ(ref_.bindings[5].dest, reinterpret_cast<char*>(&state_.ref_row_time));
    EXPECT_EQ(state_.ref_nvars, 2);
    EXPECT_EQ(state_.ref_has_rate, 1);
    EXPECT_EQ(std::string(state_.ref_names[1].text, size_t(state_.ref_names[1].len)), "REFDEATHS");
}

TEST_F(Setup, ReferenceValues) {
    struct Case {
        const char* what;
        std::function<void(fake::Parse&)> parse;
        double refrate;
    } cases[] = {
        {"REFRATE= in the rate multiplier", [](auto& p) { p.number(kRefRateValue, 250); }, 0.0025},
        {"REFRATE(MULT=1000)=", [](auto& p) { p.number(kRefRateValue, 25).number(kRefRateMult, 1000); }, 0.025},
        {"REFEVENT= and REFTOTAL=",
         [](auto& p) { p.number(kRefEventValue, 30).number(kRefTotalValue, 600); }, 0.05},
        {"REFRATE= wins over REFEVENT=/REFTOTAL=",
         [](auto& p) { p.number(kRefRateValue, 100).number(kRefEventValue, 30).number(kRefTotalValue, 600); },
         0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Parse parse;
        fake::g_parse = parse.get();
        parse.bit(bDirect).bit(bPopulation).bit(bReference).handle(6, &study_).handle(8, &ref_);
        parse.list(kPopEvent, {1}).list(kPopTotal, {2}).names(kRefTotal, {"refpop"});
        c.parse(parse);
        ASSERT_EQ(run(), -1);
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
        std::vector<std::string> texts = {};
    };
    const std::vector<Case> cases = {
        {"no METHOD=", [](auto& p, auto&, auto&) { p.clear_bit(bDirect); }, {114}, 3000},
        {"ALPHA=0", [](auto& p, auto&, auto&) { p.number(kAlpha, 0); }, {126}, 3000, 0,
         {"The CL(ALPHA=) value must lie strictly between 0 and 1."}},
        {"ALPHA=1", [](auto& p, auto&, auto&) { p.number(kAlpha, 1); }, {126}, 3000},
        {"MULT=2500", [](auto& p, auto&, auto&) { p.number(kStatMult, 2500); }, {127}, 3000},
        {"MULT=9999 is not a power of ten", [](auto& p, auto&, auto&) { p.number(kStatMult, 9999); }, {127}, 3000},
        {"MULT=0", [](auto& p, auto&, auto&) { p.number(kStatMult, 0); }, {127}, 3000},
        {"POPULATION RATE(MULT=20)", [](auto& p, auto&, auto&) { p.number(kPopMult, 20); }, {127}, 3000},
        {"POPULATION RATE(MULT=) with RISK", [](auto& p, auto&, auto&) { p.bit(bRisk).number(kPopMult, 10); },
         {120}, -1, 0, {"The MULT= option does not apply with STAT=RISK and is ignored."}},
        {"REFERENCE RATE(MULT=0)", [](auto& p, auto&, auto&) { p.number(kRefMult, 0); }, {127}, 3000},
        {"REFERENCE RATE(MULT=) with RISK", [](auto& p, auto&, auto&) { p.bit(bRisk).number(kRefMult, 10); },
         {120}, -1},
        {"REFRATE(MULT=30)", [](auto& p, auto&, auto&) { p.number(kRefRateValue, 3).number(kRefRateMult, 30); },
         {127}, 3000},
        {"REFRATE= with RISK", [](auto& p, auto&, auto&) { p.bit(bRisk).number(kRefRateValue, 3); }, {120}, -1},
        {"REFRISK= with RATE", [](auto& p, auto&, auto&) { p.number(kRefRiskValue, 0.1); }, {120}, -1, 0,
         {"The REFRISK= option does not apply with STAT=RATE and is ignored."}},
        {"CL=POISSON with DIRECT", [](auto& p, auto&, auto&) { p.bit(bClPoisson); }, {122}, -1},
        {"CL=GAMMA with RISK", [](auto& p, auto&, auto&) { p.bit(bClGamma).bit(bConservative).bit(bRisk); },
         {123}, -1},
        {"STATS(CL=POISSON) with RISK", [](auto& p, auto&, auto&) { p.bit(bStats).bit(bStatsPoisson).bit(bRisk); },
         {121}, -1, 0, {"CL=POISSON in the STRATA option STATS does not apply with STAT=RISK; normal limits are used."}},
        {"STRATA / SMR with DIRECT", [](auto& p, auto&, auto&) { p.bit(bSmr); }, {116}, -1, 4,
         {"The STRATA option SMR is ignored with METHOD=DIRECT."}},
        {"PLOTS=SMR with DIRECT", [](auto& p, auto&, auto&) { p.bit(bPlots).bit(bSmrPlot); }, {115}, -1, 4,
         {"The PLOTS=SMR option is ignored with METHOD=DIRECT."}},
        {"PLOTS=(NONE RATE)", [](auto& p, auto&, auto&) { p.bit(bPlots).bit(bNone).bit(bRate); }, {1100}, -1},
        {"EFFECT without GROUP=", [](auto& p, auto&, auto&) { p.bit(bEffect).bit(bPlots).bit(bEffectPlot); },
         {119, 119}, -1, 4},
        {"no DATA=", [](auto& p, auto&, auto&) { p.clear(6); }, {109}, 3000},
        {"no POPULATION statement", [](auto& p, auto&, auto&) { p.clear_bit(bPopulation); }, {109}, 3000},
        {"DIRECT without REFDATA=", [](auto& p, auto&, auto&) { p.clear(8); }, {110}, 3000},
        {"DIRECT without REFERENCE", [](auto& p, auto&, auto&) { p.clear_bit(bReference); }, {110}, 3000},
        {"a STRATA variable not in REFDATA=", [](auto& p, auto&, auto&) { p.list(kStrata, {4}); }, {125}, 1008, 0,
         {"The STRATA variable sex was not found in the REFDATA= data set."}},
        {"a REFERENCE variable not in REFDATA=", [](auto& p, auto&, auto&) { p.names(kRefEvent, {"nodeaths"}); },
         {139}, 1008},
        {"a REFERENCE variable that is not numeric", [](auto& p, auto&, auto&) { p.names(kRefEvent, {"label"}); },
         {140}, 3000},
        {"REFDATA= with some BY variables", [](auto&, auto&, auto& r) { r.bylist = 1; }, {128}, 1008},
        {"the host refuses the reference", [](auto&, auto&, auto& r) { r.status23 = 1017; }, {}, 1017},
        {"POPULATION EVENT= alone", [](auto& p, auto&, auto&) { p.clear(kPopTotal); }, {129}, 3000},
        {"REFERENCE RATE= with RISK", [](auto& p, auto&, auto&) { p.bit(bRisk).names(kRefRate, {"refpop"}); },
         {120}, -1, 0, {"The RATE= option does not apply with STAT=RISK and is ignored."}},
        {"DIRECT without a reference total", [](auto& p, auto&, auto&) { p.clear(kRefTotal); }, {133}, 3000},
        {"DIRECT without a reference number at risk",
         [](auto& p, auto&, auto&) { p.bit(bRisk).clear(kRefTotal); }, {134}, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Parse parse;
        fake::DataSet study = study_, ref = ref_;
        parse.bit(bDirect).bit(bPopulation).bit(bReference).handle(6, &study).handle(8, &ref);
        parse.list(kPopEvent, {1}).list(kPopTotal, {2}).names(kRefTotal, {"refpop"});
        c.change(parse, study, ref);
        fake::g_parse = parse.get();
        ctx_.messages.clear();
        EXPECT_EQ(run(), c.exit);
        std::vector<int> got;
        for (const auto& m : ctx_.messages) got.push_back(m.number);
        EXPECT_EQ(got, c.messages);
        for (size_t i = 0; i < c.texts.size() && i < ctx_.messages.size(); ++i)
            EXPECT_EQ(ctx_.messages[i].text, c.texts[i]);
        if (c.exit == -1) EXPECT_EQ(state_.exit_code, c.exit_code);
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
        std::function<void(const RatState&)> check = nullptr;
    };
    const std::vector<Case> cases = {
        {"INDIRECT with GROUP=", bIndirect, [](auto& p) { p.list(kGroup, {4}); }, {118}, 3000},
        {"INDIRECT with EFFECT and STRATA / EFFECT", bIndirect, [](auto& p) { p.bit(bEffect).bit(bStrataEffect); },
         {115, 116}, -1, [](const RatState& s) {
             EXPECT_EQ(s.effect, 0);
             EXPECT_EQ(s.strata_effect, 0);
             EXPECT_EQ(s.show_smr, 1);
             EXPECT_EQ(s.exit_code, 4);
         }},
        {"INDIRECT with CL=POISSON", bIndirect, [](auto& p) { p.bit(bClPoisson); }, {}, -1,
         [](const RatState& s) { EXPECT_EQ(s.cl_kind, kClPoisson); }},
        {"INDIRECT with CL=GAMMA", bIndirect, [](auto& p) { p.bit(bClGamma); }, {124}, -1,
         [](const RatState& s) { EXPECT_EQ(s.cl_kind, kClNormal); }},
        {"INDIRECT with PLOTS=ALL and PLOTS=EFFECT", bIndirect,
         [](auto& p) { p.bit(bPlots).bit(bAll); }, {}, -1, [](const RatState& s) {
             EXPECT_EQ(s.plot_smr, 1);
             EXPECT_EQ(s.plot_smr_cl, kClNormal);
             EXPECT_EQ(s.strata_smr_cl, kClNormal);
             EXPECT_EQ(s.plot_effect, 0);
         }},
        {"INDIRECT with PLOTS=EFFECT", bIndirect, [](auto& p) { p.bit(bPlots).bit(bEffectPlot); }, {115}, -1},
        {"INDIRECT without population totals", bIndirect, [](auto& p) { p.clear(kPopTotal); }, {131}, 3000},
        {"INDIRECT RISK without population totals", bIndirect,
         [](auto& p) { p.bit(bRisk).clear(kPopTotal); }, {132}, 3000},
        {"INDIRECT with only POPULATION RATE=", bIndirect,
         [](auto& p) { p.clear(kPopTotal).clear(kPopEvent).list(kPopRate, {3}); }, {131}, 3000},
        {"INDIRECT without a reference rate", bIndirect, [](auto& p) { p.clear(kRefEvent); }, {130}, 3000},
        {"INDIRECT without events, with (AF), SMR and its plot", bIndirect,
         [](auto& p) {
             p.clear(kPopEvent);
             p.bit(bAf).bit(bSmr).bit(bPlots).bit(bSmrPlot);
         },
         {135, 136, 138, 137}, -1, [](const RatState& s) {
             EXPECT_EQ(s.show_smr + s.show_af + s.show_strata_smr + s.plot_smr, 0);
             EXPECT_EQ(s.exit_code, 4);
             EXPECT_EQ(s.stats_cl_req, 0);
             EXPECT_EQ(s.plot_cl, 0);
         }},
        {"INDIRECT with RATE= and TOTAL=: events are derivable", bIndirect,
         [](auto& p) { p.clear(kPopEvent).list(kPopRate, {3}); }, {}, -1,
         [](const RatState& s) {
             EXPECT_EQ(s.show_smr, 1);
             EXPECT_EQ(s.has_events, 1);
         }},
        {"INDIRECT without events but with POPEVENT=", bIndirect,
         [](auto& p) { p.clear(kPopEvent).number(kPopEventValue, 12); }, {}, -1,
         [](const RatState& s) {
             EXPECT_EQ(s.show_smr, 1);
             EXPECT_EQ(s.popevent_value, 12);
         }},
        {"MH with REFDATA=", bMh, [this](auto& p) { p.list(kGroup, {4}).handle(8, &ref_); }, {111}, 3000},
        {"MH with REFERENCE", bMh, [](auto& p) { p.list(kGroup, {4}).bit(bReference); }, {111}, 3000},
        {"MH with CL=POISSON", bMh, [](auto& p) { p.list(kGroup, {4}).bit(bClPoisson); }, {122}, -1,
         [](const RatState& s) { EXPECT_EQ(s.cl_kind, kClNormal); }},
        {"MH without GROUP=", bMh, [](auto&) {}, {117}, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Parse parse;
        parse.bit(c.method).bit(bPopulation).handle(6, &study_);
        parse.list(kPopEvent, {1}).list(kPopTotal, {2});
        if (c.method == bIndirect)
            parse.bit(bReference).handle(8, &ref_).names(kRefTotal, {"refpop"}).names(kRefEvent, {"refdeaths"});
        c.parse(parse);
        fake::g_parse = parse.get();
        ctx_.messages.clear();
        EXPECT_EQ(run(), c.exit);
        EXPECT_EQ(numbers(), c.messages);
        if (c.check && c.exit == -1) c.check(state_);
    }
}

TEST_F(Setup, GraphicsDisabled) {
    session_.set_graphics(false);
    direct();
    parse_.bit(bPlots).bit(bAll);
    ASSERT_EQ(run(), -1);
    EXPECT_EQ(numbers(210), std::vector<int>{1104});
    EXPECT_EQ(state_.exit_code, 4);
    EXPECT_EQ(state_.graphics_on, 0);
    EXPECT_EQ(state_.plot_rate + state_.plot_dist + state_.plot_effect, 0);

    // Without a PLOTS option: no message.
    fake::Parse quiet;
    fake::g_parse = quiet.get();
    quiet.bit(bDirect).bit(bPopulation).bit(bReference).handle(6, &study_).handle(8, &ref_);
    quiet.list(kPopEvent, {1}).list(kPopTotal, {2}).names(kRefTotal, {"refpop"});
    ctx_.messages.clear();
    ASSERT_EQ(run(), -1);
    EXPECT_TRUE(numbers(210).empty());
    EXPECT_EQ(state_.exit_code, 0);
}

TEST_F(Setup, AFailedParseEndsTheStepWithItsStatus) {
    direct();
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
    for (double bad : {0.0, -10.0, 2.0, 99.0, 9999.0, 10001.0, 999999.0, 1e19})
        EXPECT_FALSE(rat_power_of_ten(bad, &d)) << bad;
}

}  // namespace
