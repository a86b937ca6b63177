// The SMR tables of INDIRECT standardization: "StrataSMR" (one row per
// stratum) and "Smr" (the study population's SMR with its test and limits).
// Both data objects are built once per run (sratxod) and bound anew in each
// BY group by srattss and srattsm.
#include "velmora/module/stages.h"
#include "velmora/output/tables.h"
#include "velmora/output/vek_calls.h"

// Columns, in order: RateMult (RATE); StratumIndex; the STRATA variables
// (formatted values with STRATA order FORMATTED); ObservedEvents; PopTime,
// RefCrudeRate / NObs, RefCrudeRisk; ExpectedEvents; Smr; with stratum SMR
// limits: StdErr (NORMAL only), Type, SmrLcl, SmrUcl.
void RatStrSmr(RatState* p) {
    const bool rate = p->stat == kRate;
    void* d = vek_create_data(p->output_manager, "StrataSMR", txt_strata_smr_info_title.handle());
    p->obj_strata_smr = d;

    if (rate)
        vek_set_dynamics(d, {vek_dyn_text("_StrataSmrHeader_", RatMsgMult(p, txt_smr_reference_rates_mult)), vek_dyn_column("PopEnd", "PopTime")});
    else
        vek_set_dynamics(d, {vek_dyn_text("_StrataSmrHeader_", txt_smr_reference_risks.handle()), vek_dyn_column("PopEnd", "NObs")});
    vek_set_dynamics(d, {vek_dyn_column("_SmrEnd", p->smr_cl_req != kClNone ? "SmrUcl" : "Smr")});
    if (void* cl = RatSpanCl(p, p->smr_cl_req)) vek_set_dynamics(d, {vek_dyn_text("_SpanCL_", cl)});

    if (rate) RatAddMult(p, d);
    vek_add_numeric(d, "StratumIndex", &p->row_index);
    RatAddStrata(p, d, true);
    vek_add_numeric(d, "ObservedEvents", &p->row_events);
    vek_add_numeric(d, rate ? "PopTime" : "NObs", &p->row_time);
    vek_add_numeric(d, rate ? "RefCrudeRate" : "RefCrudeRisk", &p->row_ref_rate);
    vek_add_numeric(d, "ExpectedEvents", &p->row_expected);
    vek_add_numeric(d, "Smr", &p->row_smr);
    if (p->smr_cl_req != kClNone) {
        if (p->smr_cl_req == kClNormal) vek_add_numeric(d, "StdErr", &p->row_se);
        vek_add_char(d, "Type", p->label[kLabelSmrClType].text, p->label[kLabelSmrClType].len);
        vek_add_numeric(d, "SmrLcl", &p->row_smr_lcl);
        vek_add_numeric(d, "SmrUcl", &p->row_smr_ucl);
    }
    vek_end_columns(d);
}

// Columns, in order: ObservedEvents; ExpectedEvents; Smr; StdErr (limits NONE
// or NORMAL); Type, SmrLcl, SmrUcl (any limits); Z and ProbZ (NONE, NORMAL,
// LOGNORMAL) or pValue (POISSON, the exact test).
void RatSmrObject(RatState* p) {
    void* d = vek_create_data(p->output_manager, "Smr", txt_smr_title.handle());
    p->obj_smr = d;
    if (p->cl_kind >= kClNormal && p->cl_kind <= kClPoisson)
        vek_set_dynamics(d, {vek_dyn_text("_SpanCL_", RatSpanCl(p, p->cl_kind))});

    vek_add_numeric(d, "ObservedEvents", &p->row_events);
    vek_add_numeric(d, "ExpectedEvents", &p->row_expected);
    vek_add_numeric(d, "Smr", &p->row_smr);
    if (p->cl_kind == kClNone || p->cl_kind == kClNormal) vek_add_numeric(d, "StdErr", &p->row_smr_se);
    if (p->cl_kind != kClNone) {
        vek_add_char(d, "Type", p->label[kLabelClType].text, p->label[kLabelClType].len);
        vek_add_numeric(d, "SmrLcl", &p->row_smr_lcl);
        vek_add_numeric(d, "SmrUcl", &p->row_smr_ucl);
    }
    if (p->cl_kind <= kClLognormal) {
        vek_add_numeric(d, "Z", &p->row_z);
        vek_add_numeric(d, "ProbZ", &p->row_p);
    } else {
        vek_add_numeric(d, "pValue", &p->row_p);
    }
    vek_end_columns(d);
}

// One row per stratum; the reference rate is scaled, SMRs are not.
int srattss(RatState* p) {
    p->current_output = vek_bind_template(p->output_manager, p->obj_strata_smr, "Varo.Velmora.StrataSMR");
    for (const RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
        RatSetStratum(p, s);
        p->row_events = s->pop[0].events;
        p->row_time = s->pop[0].time;
        p->row_ref_rate = s->ref_rate;
        RatScale(p, p->row_ref_rate);
        p->row_expected = s->pop[0].expected;
        p->row_smr = s->smr;
        p->row_se = s->smr_se;
        p->row_smr_lcl = s->smr_lcl;
        p->row_smr_ucl = s->smr_ucl;
        vek_emit_row(p->obj_strata_smr);
    }
    vek_finish(p->obj_strata_smr);
    vek_deliver(p->output_manager, p->current_output);
    return 0;
}

// One row: the SMR, its standard error, the limits and test of the chosen
// limit kind (NORMAL: Z test of SMR = 1; LOGNORMAL: Z test of ln SMR = 0;
// POISSON: exact test).
int srattsm(RatState* p) {
    p->current_output = vek_bind_template(p->output_manager, p->obj_smr, "Varo.Velmora.Smr");
    p->row_events = p->pop_events[0];
    p->row_expected = p->pop_expected[0];
    p->row_smr = p->smr;
    p->row_smr_se = is_missing(p->smr) ? kMissing : RatRoot(p->smr_var);
    p->row_z = p->smr_z;
    p->row_p = p->smr_z_p;
    p->row_smr_lcl = p->row_smr_ucl = kMissing;
    switch (p->cl_kind) {
    case kClNormal:
        RatSetLabelText(p->label[kLabelClType], txt_cl_normal);
        p->row_smr_lcl = p->smr_normal_lcl;
        p->row_smr_ucl = p->smr_normal_ucl;
        break;
    case kClLognormal:
        RatSetLabelText(p->label[kLabelClType], txt_cl_lognormal);
        p->row_smr_lcl = p->smr_lognormal_lcl;
        p->row_smr_ucl = p->smr_lognormal_ucl;
        p->row_z = p->log_smr_z;
        p->row_p = p->log_smr_z_p;
        break;
    case kClPoisson:
        RatSetLabelText(p->label[kLabelClType], txt_cl_poisson);
        p->row_smr_lcl = p->smr_poisson_lcl;
        p->row_smr_ucl = p->smr_poisson_ucl;
        p->row_p = p->smr_exact_p;
        break;
    default:
        break;
    }
    vek_emit_row(p->obj_smr);
    vek_finish(p->obj_smr);
    vek_deliver(p->output_manager, p->current_output);
    return 0;
}
