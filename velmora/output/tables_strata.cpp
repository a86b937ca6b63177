// The strata statistics table "StrataStats": sratxst builds the data object,
// srattds fills it for DIRECT and MH (every population, every stratum) and
// srattis for INDIRECT (one population).
#include "velmora/module/stages.h"
#include "velmora/output/tables.h"
#include "velmora/output/vek_calls.h"

namespace {

// Study-population span of the strata header.
void population_dynamics(RatState* p, bool rate) {
    // The span ends at UpperCL whenever stats_cl_req is nonzero, otherwise at the crude column.
    const char* crude = rate ? "CrudeRate" : "CrudeRisk";
    const char* end = p->stats_cl_req != 0 ? "UpperCL" : crude;
    // For INDIRECT without events, the span runs over the size columns, from PopTime or NObs to
    // its proportion column. The early return keeps the two non-indirect settings below from
    // overwriting it.
    if (p->method == kIndirect) {
        if (p->has_events)
            vek_set_dynamics(p->obj_strata_stats, {vek_dyn_column("PopStart", "ObservedEvents"),
                                                   vek_dyn_column("PopEnd", end)});
        else
            vek_set_dynamics(p->obj_strata_stats,
                             {vek_dyn_column("PopStart", rate ? "PopTime" : "NObs"),
                              vek_dyn_column("PopEnd", rate ? "PopTimeProp" : "NObsProp")});
        return;
    }
    // Without events, the span starts at the crude column, because ObservedEvents is then not
    // added.
    vek_set_dynamics(p->obj_strata_stats, {vek_dyn_column("PopStart", p->has_events ? "ObservedEvents" : crude)});
    vek_set_dynamics(p->obj_strata_stats, {vek_dyn_column("PopEnd", end)});
}

// The header text follows the method; any method other than kDirect or kMh gets the indirect text,
// and rates pass through RatMsgMult.
void* strata_header(RatState* p, bool rate) {
    if (rate)
        return RatMsgMult(p, p->method == kDirect ? txt_study_population_direct_mult
                             : p->method == kMh   ? txt_study_populations_mh_mult
                                                  : txt_study_population_indirect_mult);
    return (p->method == kDirect ? txt_study_population_direct
            : p->method == kMh   ? txt_study_populations_mh
                                 : txt_study_population_indirect)
        .handle();
}

// The current-row fields of population j in stratum s; rate-type values scaled.
void stratum_row(RatState* p, const RatStratum* s, int j) {
    // RatSetStratum runs before any field is read. The population fields come from s->pop[j],
    // while the weight and the reference values belong to the stratum and are the same for every
    // population.
    RatSetStratum(p, s);
    const RatPopStats& b = s->pop[j];
    p->row_events = b.events;
    p->row_time = b.time;
    p->row_rate = b.rate;
    p->row_se = b.se;
    p->row_lcl = b.lcl;
    p->row_ucl = b.ucl;
    p->row_expected = b.expected;
    p->row_prop = b.prop;
    p->row_weight = s->weight;
    p->row_ref_rate = s->ref_rate;
    p->row_ref_prop = s->ref_prop;
    // Only the standard error, the limits and the rates are scaled; events, time, proportions,
    // expected events, weight and ref_prop keep their values.
    for (double* v : {&p->row_se, &p->row_lcl, &p->row_ucl, &p->row_rate, &p->row_ref_rate})
        RatScaleDigits(p, *v);
}

}  // namespace

// Columns, in order: Method; RateMult (RATE); the GROUP variable (two
// populations); StratumIndex; the STRATA variables (stored values);
// ObservedEvents (with events); PopTime, PopTimeProp / NObs, NObsProp (with
// sizes); CrudeRate / CrudeRisk (with rates); StdErr (NORMAL limits); Type,
// LowerCL, UpperCL (any limits); DIRECT: RefPopTime, RefPopTimeProp /
// RefNObs, RefNObsProp; MH: MHWeight; INDIRECT: RefCrudeRate / RefCrudeRisk,
// then the reference sizes when their total is known; ExpectedEvents.
void sratxst(RatState* p) {
    // Any method other than kDirect or kIndirect, MH included, gets the MH title.
    const bool rate = p->stat == kRate;
    const RatTextOf<>& label =
        p->method == kDirect     ? txt_strata_direct_title
        : p->method == kIndirect ? txt_strata_indirect_title
                                 : txt_strata_mh_title;
    void* d = vek_create_data(p->output_manager, "StrataStats", label.handle());
    // population_dynamics writes to p->obj_strata_stats, so it must be set here before either
    // branch below calls it.
    p->obj_strata_stats = d;

    // The two branches send the same two dynamics, the header text and the population span, in
    // opposite order.
    if (p->method == kIndirect) {
        vek_set_dynamics(d, {vek_dyn_text("_StrataHeader_", strata_header(p, rate))});
        population_dynamics(p, rate);
    } else {
        population_dynamics(p, rate);
        vek_set_dynamics(d, {vek_dyn_text("_StrataHeader_", strata_header(p, rate))});
    }
    if (void* cl = RatSpanCl(p, p->stats_cl_req); cl != nullptr)
        vek_set_dynamics(d, {vek_dyn_text("_SpanCL_", cl)});
    // DIRECT spans from the reference size to ExpectedEvents, MH from MHWeight to ExpectedEvents,
    // and INDIRECT from the reference size to the reference crude rate.
    if (p->method == kDirect) {
        vek_set_dynamics(d, {vek_dyn_text("RefText", txt_span_reference_population.handle()),
                             vek_dyn_column("RefEnd", "ExpectedEvents")});
        vek_set_dynamics(d, {vek_dyn_column("RefStart", rate ? "RefPopTime" : "RefNObs")});
    } else if (p->method == kMh) {
        vek_set_dynamics(d, {vek_dyn_text("RefText", txt_span_mh_weights.handle()), vek_dyn_column("RefStart", "MHWeight"),
                             vek_dyn_column("RefEnd", "ExpectedEvents")});
    } else {
        vek_set_dynamics(d, {vek_dyn_text("RefText", txt_span_reference_population.handle())});
        vek_set_dynamics(d, {vek_dyn_column("RefStart", rate ? "RefPopTime" : "RefNObs"),
                             vek_dyn_column("RefEnd", rate ? "RefCrudeRate" : "RefCrudeRisk")});
    }

    RatAddMethod(p, d);
    if (rate) RatAddMult(p, d);
    if (p->npop >= 2) RatAddPopulation(p, d);
    vek_add_numeric(d, "StratumIndex", &p->row_index);
    RatAddStrata(p, d, false);
    // has_events, has_time and has_rate decide which columns exist; stratum_row fills every field
    // whatever these flags say.
    if (p->has_events) vek_add_numeric(d, "ObservedEvents", &p->row_events);
    if (p->has_time) {
        vek_add_numeric(d, rate ? "PopTime" : "NObs", &p->row_time);
        vek_add_numeric(d, rate ? "PopTimeProp" : "NObsProp", &p->row_prop);
    }
    if (p->has_rate) vek_add_numeric(d, rate ? "CrudeRate" : "CrudeRisk", &p->row_rate);
    if (p->stats_cl_req == kClNormal) vek_add_numeric(d, "StdErr", &p->row_se);
    if (p->stats_cl_req != kClNone) {
        vek_add_char(d, "Type", p->label[kLabelStatsClType].text, p->label[kLabelStatsClType].len);
        vek_add_numeric(d, "LowerCL", &p->row_lcl);
        vek_add_numeric(d, "UpperCL", &p->row_ucl);
    }
    if (p->method == kDirect) {
        vek_add_numeric(d, rate ? "RefPopTime" : "RefNObs", &p->row_weight);
        vek_add_numeric(d, rate ? "RefPopTimeProp" : "RefNObsProp", &p->row_ref_prop);
    } else if (p->method == kMh) {
        vek_add_numeric(d, "MHWeight", &p->row_weight);
    } else {
        vek_add_numeric(d, rate ? "RefCrudeRate" : "RefCrudeRisk", &p->row_ref_rate);
        // The INDIRECT reference sizes are added only when wt_total is not missing, so the same
        // method can give tables of two widths.
        if (!is_missing(p->wt_total)) {
            vek_add_numeric(d, rate ? "RefPopTime" : "RefNObs", &p->row_weight);
            vek_add_numeric(d, rate ? "RefPopTimeProp" : "RefNObsProp", &p->row_ref_prop);
        }
    }
    // ExpectedEvents is the last column for every method.
    vek_add_numeric(d, "ExpectedEvents", &p->row_expected);
    vek_end_columns(d);
}

// Rows: all strata of the first population, then all strata of the second.
int srattds(RatState* p) {
    // Rows come out population by population, all strata of population 0 and then all of
    // population 1. An empty strata list gives a table with no rows that is still finished and
    // delivered.
    sratxst(p);
    p->current_output = vek_bind_template(p->output_manager, p->obj_strata_stats, "Varo.Velmora.StrataStats");
    for (int j = 0; j < p->npop && j < 2; ++j) {
        for (const RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
            // RatSetPopulation is called again on every row, right before stratum_row fills the
            // fields.
            if (p->npop >= 2) RatSetPopulation(p, j);
            stratum_row(p, s, j);
            vek_emit_row(p->obj_strata_stats);
        }
    }
    vek_finish(p->obj_strata_stats);
    vek_deliver(p->output_manager, p->current_output);
    return 0;
}

// Rows: one per stratum of the study population.
int srattis(RatState* p) {
    // Only population 0 is written, and RatSetPopulation is not called.
    sratxst(p);
    p->current_output = vek_bind_template(p->output_manager, p->obj_strata_stats, "Varo.Velmora.StrataStats");
    for (const RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
        stratum_row(p, s, 0);
        vek_emit_row(p->obj_strata_stats);
    }
    vek_finish(p->obj_strata_stats);
    vek_deliver(p->output_manager, p->current_output);
    return 0;
}
