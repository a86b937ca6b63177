// The effect tables of two study populations: "StrataEffect" (sratxsf builds,
// srattse fills one row per stratum) and "Effect" (sratxef builds, srattef
// computes the difference or ratio of the standardized estimates with its Z
// test and limits, one row). The first population is compared with the second.
#include <cmath>

#include "velmora/estimate/estimate.h"
#include "velmora/host/services.h"
#include "velmora/module/stages.h"
#include "velmora/output/tables.h"
#include "velmora/output/vek_calls.h"
#include "velmora/probability/probability.h"

namespace {

const char* effect_column(int stat, int kind) {
    if (stat == kRate) return kind == kDiff ? "RateDiff" : "RateRatio";
    return kind == kDiff ? "RiskDiff" : "RiskRatio";
}

// The name of the effect: rate or risk difference or ratio.
const RatTextOf<>& effect_name(int stat, int kind) {
    if (stat == kRate) return kind == kDiff ? txt_rate_difference : txt_rate_ratio;
    return kind == kDiff ? txt_risk_difference : txt_risk_ratio;
}

void* pop_value(RatState* p, int j) {
    if (p->pop_fmt == nullptr || p->group_fmt_width <= 0) return vektxt("", 0);
    return vektxt(p->pop_fmt + size_t(j) * size_t(p->group_fmt_width), p->group_fmt_width);
}

// Dynamics shared by both tables after their first call.
void comparison_dynamics(RatState* p, void* d, int kind) {
    vek_set_dynamics(d, {vek_dyn_text("_SpanGroup_", vektxt(p->group_name.text, p->group_name.len))});
    vek_set_dynamics(d, {vek_dyn_text("_SpanEffect_", effect_name(p->stat, kind).handle())});
    const RatTextOf<KivNumber>& cl = kind == kDiff ? txt_cl_normal_percent : txt_cl_lognormal_percent;
    vek_set_dynamics(d, {vek_dyn_text("_SpanCL_", RatMsgPercent(p, cl))});
}

// The population values over the rates, and the effect's direction under the title.
void population_dynamics(RatState* p, void* d, int kind) {
    vek_set_dynamics(d, {vek_dyn_text("_Pop1_", pop_value(p, 0)), vek_dyn_text("_Pop2_", pop_value(p, 1))});
    vek_set_dynamics(d, {vek_dyn_text("_Direction_", RatDirectionOf(p, effect_name(p->stat, kind), kind != kDiff))});
}

// Two-sided p-value of a standard normal statistic.
double two_sided(double z) {
    const double prob = zprbnrm(z);
    return prob > 0.5 ? 2 * (1 - prob) : 2 * prob;
}

}  // namespace

// Columns, in order: RateMult (RATE); StratumIndex; the STRATA variables
// (formatted values with STRATA order FORMATTED); Rate, CompRate / Risk,
// CompRisk; the effect (RateDiff, RateRatio, RiskDiff or RiskRatio); StdErr
// (difference only); LowerCL; UpperCL.
void sratxsf(RatState* p) {
    const bool rate = p->stat == kRate;
    void* label = rate ? RatMsgMult(p, txt_strata_rate_effects_mult) : txt_strata_risk_effects.handle();
    void* d = vek_create_data(p->output_manager, "StrataEffect", label);
    p->obj_strata_effect = d;

    vek_set_dynamics(d, {vek_dyn_text("_StrataEffectHeader_", label),
                         vek_dyn_column("_StatStart_", rate ? "Rate" : "Risk"),
                         vek_dyn_column("_StatEnd_", rate ? "CompRate" : "CompRisk")});
    comparison_dynamics(p, d, p->strata_effect);
    population_dynamics(p, d, p->strata_effect);

    if (rate) RatAddMult(p, d);
    vek_add_numeric(d, "StratumIndex", &p->row_index);
    RatAddStrata(p, d, true);
    vek_add_numeric(d, rate ? "Rate" : "Risk", &p->row_rate);
    vek_add_numeric(d, rate ? "CompRate" : "CompRisk", &p->row_comp_rate);
    vek_add_numeric(d, effect_column(p->stat, p->strata_effect), &p->row_effect);
    if (p->strata_effect == kDiff) vek_add_numeric(d, "StdErr", &p->row_se);
    vek_add_numeric(d, "LowerCL", &p->row_lcl);
    vek_add_numeric(d, "UpperCL", &p->row_ucl);
    vek_end_columns(d);
}

// One row per stratum. A difference is in rate units and is scaled with the
// rates; a ratio is not.
int srattse(RatState* p) {
    sratxsf(p);
    p->current_output = vek_bind_template(p->output_manager, p->obj_strata_effect, "Varo.Velmora.StrataEffect");
    for (RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
        RatSetStratum(p, s);
        p->row_rate = s->pop[0].rate;
        p->row_comp_rate = s->pop[1].rate;
        p->row_effect = p->row_se = p->row_lcl = p->row_ucl = kMissing;
        sratcct(p, s, &p->row_effect, &p->row_se, &p->row_lcl, &p->row_ucl);
        if (p->mult_digits > 0) {
            RatScale(p, p->row_rate);
            RatScale(p, p->row_comp_rate);
            if (p->strata_effect == kDiff)
                for (double* v : {&p->row_effect, &p->row_se, &p->row_lcl, &p->row_ucl}) RatScale(p, *v);
        }
        vek_emit_row(p->obj_strata_effect);
    }
    vek_finish(p->obj_strata_effect);
    vek_deliver(p->output_manager, p->current_output);
    return 0;
}

// Columns, in order: RateMult, Rate, CompRate (RATE) / Risk, CompRisk (RISK);
// the effect; LowerCL; UpperCL; LogRatio (ratio only); StdErr; Z; ProbZ.
void sratxef(RatState* p) {
    const bool rate = p->stat == kRate;
    void* label = rate ? RatMsgMult(p, txt_std_rate_effect_mult) : txt_std_risk_effect.handle();
    void* d = vek_create_data(p->output_manager, "Effect", label);
    p->obj_effect = d;

    vek_set_dynamics(d, {vek_dyn_text("_EffectHeader_", label),
                         vek_dyn_text("_SpanStat_",
                                      (rate ? txt_span_standardized_rate : txt_span_standardized_risk).handle()),
                         vek_dyn_column("_StatStart_", rate ? "Rate" : "Risk"),
                         vek_dyn_column("_StatEnd_", rate ? "CompRate" : "CompRisk"),
                         vek_dyn_text("_TestEffect_", (rate ? txt_test_equal_rates : txt_test_equal_risks).handle()),
                         vek_dyn_text("_LogRatio_", (rate ? txt_log_rate_ratio : txt_log_risk_ratio).handle())});
    comparison_dynamics(p, d, p->effect);
    vek_set_dynamics(d, {vek_dyn_column("_StartTest_", p->effect == kDiff ? "Z" : "LogRatio")});
    population_dynamics(p, d, p->effect);

    if (rate) RatAddMult(p, d);
    vek_add_numeric(d, rate ? "Rate" : "Risk", &p->row_rate);
    vek_add_numeric(d, rate ? "CompRate" : "CompRisk", &p->row_comp_rate);
    vek_add_numeric(d, effect_column(p->stat, p->effect), &p->row_effect);
    vek_add_numeric(d, "LowerCL", &p->row_lcl);
    vek_add_numeric(d, "UpperCL", &p->row_ucl);
    if (p->effect != kDiff) vek_add_numeric(d, "LogRatio", &p->row_log_ratio);
    vek_add_numeric(d, "StdErr", &p->row_se);
    vek_add_numeric(d, "Z", &p->row_z);
    vek_add_numeric(d, "ProbZ", &p->row_p);
    vek_end_columns(d);
}

// The effect of the standardized estimates r1 (first population) and r2:
//   difference d = r1 - r2, se = sqrt(var1 + var2), limits d + z se;
//   ratio R = r1 / r2, se of ln R = sqrt(var1/r1^2 + var2/r2^2) (for MH the
//   variance of the log Mantel-Haenszel ratio), limits R exp(z se);
// Z = effect / se (ln R / se for a ratio) with its two-sided normal p-value.
int srattef(RatState* p) {
    sratxef(p);
    p->current_output = vek_bind_template(p->output_manager, p->obj_effect, "Varo.Velmora.Effect");
    const double r1 = p->std_result[0].std_rate, v1 = p->std_result[0].std_var;
    const double r2 = p->std_result[1].std_rate, v2 = p->std_result[1].std_var;
    const double z1 = zprobit(p->alpha * 0.5), z2 = zprobit(1 - 0.5 * p->alpha);
    p->row_rate = r1;
    p->row_comp_rate = r2;

    if (p->effect == kDiff) {
        p->row_p = p->row_lcl = p->row_ucl = p->row_z = kMissing;
        p->row_effect = is_missing(r1) || is_missing(r2) ? kMissing : r1 - r2;
        p->row_se = RatRoot(v1 + v2);
        const double d = p->row_effect, s = p->row_se;
        if (!is_missing(d) && !is_missing(s) && s > 0) {
            p->row_z = d / s;
            p->row_p = two_sided(p->row_z);
            p->row_lcl = d + z1 * s;
            p->row_ucl = d + z2 * s;
        }
        if (p->mult_digits > 0)
            for (double* v : {&p->row_rate, &p->row_comp_rate, &p->row_effect, &p->row_se, &p->row_lcl, &p->row_ucl})
                RatScale(p, *v);
        vek_emit_row(p->obj_effect);
    } else if (p->effect == kRatio) {
        p->row_p = p->row_z = p->row_log_ratio = p->row_lcl = p->row_ucl = kMissing;
        p->row_effect = !is_missing(r1) && r2 > 0 ? r1 / r2 : kMissing;
        p->row_se = kMissing;
        if (r1 > 0 && r2 > 0)
            p->row_se = p->method == kMh ? RatRoot(p->mh_log_ratio_var) : RatRoot(v1 / (r1 * r1) + v2 / (r2 * r2));
        const double ratio = p->row_effect, s = p->row_se;
        if (!is_missing(ratio) && !is_missing(s) && s > 0) {
            p->row_log_ratio = std::log(ratio);
            p->row_z = p->row_log_ratio / s;
            p->row_p = two_sided(p->row_z);
            p->row_lcl = ratio * std::exp(z1 * s);
            p->row_ucl = ratio * std::exp(z2 * s);
        }
        if (p->mult_digits > 0) {
            RatScale(p, p->row_rate);
            RatScale(p, p->row_comp_rate);
        }
        vek_emit_row(p->obj_effect);
    }
    vek_finish(p->obj_effect);
    vek_deliver(p->output_manager, p->current_output);
    return 0;
}
