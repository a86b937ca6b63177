// The standardized rate (or risk) table "Velmora" / "StdRisk": sratxes builds
// the data object, srattdr fills it for DIRECT and MH (one row per study
// population), srattir for INDIRECT (one row).
#include "velmora/host/services.h"
#include "velmora/module/stages.h"
#include "velmora/output/tables.h"
#include "velmora/output/vek_calls.h"

namespace {

const char* template_path(const RatState* p) {
    return p->stat == kRate ? "Varo.Velmora.Velmora" : "Varo.Velmora.StdRisk";
}

void* estimate_header(RatState* p) {
    if (p->stat == kRate)
        return RatMsgMult(p, p->method == kDirect ? txt_direct_rate_mult
                             : p->method == kMh   ? txt_mh_rate_mult
                                                  : txt_indirect_rate_mult);
    return (p->method == kDirect ? txt_direct_risk : p->method == kMh ? txt_mh_risk : txt_indirect_risk).handle();
}

}  // namespace

// Columns, in order: Method; RateMult (RATE); the GROUP variable (two
// populations); ObservedEvents; PopTime / N; CrudeRate / CrudeRisk;
// RefCrudeRate / RefCrudeRisk (INDIRECT); ExpectedEvents; RefPopTime /
// RefNObs (DIRECT); MHWeight (MH); Smr (INDIRECT); Velmora / StdRisk; StdErr
// (NORMAL limits); Type, LowerCL, UpperCL (any limits).
void sratxes(RatState* p) {
    // Each vek_add_numeric below binds the address of a RatState field, not a value, so the host
    // reads whatever the field holds at each vek_emit_row; the columns appear in the order they
    // are added here.
    const bool rate = p->stat == kRate;
    const char* estimate = rate ? "Velmora" : "StdRisk";
    void* d = vek_create_data(p->output_manager, estimate, (rate ? txt_std_rate_title : txt_std_risk_title).handle());
    // srattdr and srattir read the data object back from p->obj_std after this returns, so it must
    // be stored before any of them binds or emits.
    p->obj_std = d;

    // The dynamics name columns by text, so each name given here must match a column added further
    // down, for example ObservedEvents and CrudeRate.
    vek_set_dynamics(d, {vek_dyn_text("_StdEstHeader_", estimate_header(p))});
    vek_set_dynamics(d, {vek_dyn_column("PopStart", "ObservedEvents")});
    vek_set_dynamics(d, {vek_dyn_column("PopEnd", rate ? "CrudeRate" : "CrudeRisk")});
    // INDIRECT sets no RefText, RefStart or RefEnd: its table has no reference span.
    if (p->method == kDirect) {
        vek_set_dynamics(d, {vek_dyn_text("RefText", txt_span_reference_population.handle()),
                             vek_dyn_column("RefStart", "ExpectedEvents")});
        vek_set_dynamics(d, {vek_dyn_column("RefEnd", rate ? "RefPopTime" : "RefNObs")});
    } else if (p->method == kMh) {
        vek_set_dynamics(d, {vek_dyn_text("RefText", txt_span_mh_weights.handle()),
                             vek_dyn_column("RefStart", "ExpectedEvents"), vek_dyn_column("RefEnd", "MHWeight")});
    }
    // This ends on UpperCL only when limits are requested, which matches Type, LowerCL and UpperCL
    // being added only when cl_kind is not kClNone.
    vek_set_dynamics(d, {vek_dyn_column("_StdEstEnd", p->cl_kind != kClNone ? "UpperCL" : estimate)});
    // RatSpanCl may give null, and then no _SpanCL_ dynamic is sent.
    if (void* cl = RatSpanCl(p, p->cl_kind)) vek_set_dynamics(d, {vek_dyn_text("_SpanCL_", cl)});

    RatAddMethod(p, d);
    if (rate) RatAddMult(p, d);
    // The population column is added under the same npop >= 2 test that srattdr uses before
    // RatSetPopulation.
    if (p->npop >= 2) RatAddPopulation(p, d);
    vek_add_numeric(d, "ObservedEvents", &p->row_events);
    vek_add_numeric(d, rate ? "PopTime" : "N", &p->row_time);
    vek_add_numeric(d, rate ? "CrudeRate" : "CrudeRisk", &p->row_rate);
    if (p->method == kIndirect) vek_add_numeric(d, rate ? "RefCrudeRate" : "RefCrudeRisk", &p->row_ref_rate);
    vek_add_numeric(d, "ExpectedEvents", &p->row_expected);
    // row_weight serves both RefPopTime/RefNObs for DIRECT and MHWeight for MH; at most one of the
    // two is added.
    if (p->method == kDirect) vek_add_numeric(d, rate ? "RefPopTime" : "RefNObs", &p->row_weight);
    if (p->method == kMh) vek_add_numeric(d, "MHWeight", &p->row_weight);
    if (p->method == kIndirect) vek_add_numeric(d, "Smr", &p->row_smr);
    vek_add_numeric(d, estimate, &p->row_std);
    // StdErr is a column only for normal limits, though srattdr still fills row_std_se on every
    // row.
    if (p->cl_kind == kClNormal) vek_add_numeric(d, "StdErr", &p->row_std_se);
    if (p->cl_kind != kClNone) {
        vek_add_char(d, "Type", p->label[kLabelClType].text, p->label[kLabelClType].len);
        vek_add_numeric(d, "LowerCL", &p->row_lcl);
        vek_add_numeric(d, "UpperCL", &p->row_ucl);
    }
    vek_end_columns(d);
}

// One row per study population, in population order.
int srattdr(RatState* p) {
    // sratxes must run first: binding needs p->obj_std.
    sratxes(p);
    p->current_output = vek_bind_template(p->output_manager, p->obj_std, template_path(p));
    // At most two rows, even when npop is larger; with npop = 1 there is a single row and no
    // population column.
    for (int j = 0; j < p->npop && j < 2; ++j) {
        if (p->npop >= 2) RatSetPopulation(p, j);
        const StdResult& r = p->std_result[j];
        p->row_events = p->pop_events[j];
        p->row_time = p->pop_time[j];
        p->row_rate = p->pop_crude[j];
        p->row_expected = p->pop_expected[j];
        // DIRECT takes each population's own reference total; MH puts the same wt_total on both
        // rows.
        p->row_weight = p->method == kDirect ? p->wt_total_pop[j] : p->wt_total;
        p->row_std = r.std_rate;
        p->row_std_se = r.std_se;
        // Any cl_kind not listed below, kClNone included, leaves both limits at kMissing.
        p->row_lcl = p->row_ucl = kMissing;
        switch (p->cl_kind) {
        case kClNormal: p->row_lcl = r.normal_lcl; p->row_ucl = r.normal_ucl; break;
        case kClLognormal: p->row_lcl = r.lognormal_lcl; p->row_ucl = r.lognormal_ucl; break;
        // Both gamma kinds share gamma_lcl and differ only in the upper limit taken.
        case kClGammaConservative: p->row_lcl = r.gamma_lcl; p->row_ucl = r.gamma_ucl_conservative; break;
        case kClGamma: p->row_lcl = r.gamma_lcl; p->row_ucl = r.gamma_ucl_average; break;
        default: break;
        }
        // The rate-type values are scaled in place, so this must follow the assignments and
        // precede the emit; events, time, expected and weight are not scaled.
        for (double* v : {&p->row_rate, &p->row_std, &p->row_std_se, &p->row_lcl, &p->row_ucl})
            RatScaleDigits(p, *v);
        vek_emit_row(p->obj_std);
    }
    // The rows are finished before the output object is delivered.
    vek_finish(p->obj_std);
    vek_deliver(p->output_manager, p->current_output);
    return 0;
}

// One row; no table, only a note, when the indirectly
// standardized estimate is missing.
int srattir(RatState* p) {
    // With a missing estimate, only the message is issued and 0 is returned; sratxes never runs,
    // so no data object is created.
    if (is_missing(p->isr)) {
        (p->stat == kRate ? msg_indirect_rate_not_computed : msg_indirect_risk_not_computed)();
        return 0;
    }
    sratxes(p);
    p->current_output = vek_bind_template(p->output_manager, p->obj_std, template_path(p));
    p->row_events = p->pop_events[0];
    p->row_time = p->pop_time[0];
    p->row_rate = p->pop_crude[0];
    p->row_expected = p->pop_expected[0];
    p->row_ref_rate = p->ref_crude;
    p->row_smr = p->smr;
    p->row_std = p->isr;
    // The standard error is RatRoot of isr_var, not a stored value.
    p->row_std_se = RatRoot(p->isr_var);
    p->row_lcl = p->row_ucl = kMissing;
    // Poisson limits exist only here; the gamma kinds fall to default and stay missing.
    switch (p->cl_kind) {
    case kClNormal: p->row_lcl = p->isr_normal_lcl; p->row_ucl = p->isr_normal_ucl; break;
    case kClLognormal: p->row_lcl = p->isr_lognormal_lcl; p->row_ucl = p->isr_lognormal_ucl; break;
    case kClPoisson: p->row_lcl = p->isr_poisson_lcl; p->row_ucl = p->isr_poisson_ucl; break;
    default: break;
    }
    // This uses RatScale, not RatScaleDigits as srattdr does, and it also scales the reference
    // crude rate.
    for (double* v : {&p->row_rate, &p->row_ref_rate, &p->row_std, &p->row_std_se, &p->row_lcl, &p->row_ucl})
        RatScale(p, *v);
    vek_emit_row(p->obj_std);
    vek_finish(p->obj_std);
    vek_deliver(p->output_manager, p->current_output);
    return 0;
}
