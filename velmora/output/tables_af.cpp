// The attributable fraction table "AttrFraction": built once per run
// (sratxod), filled with two rows in each BY group by srattpr. The fractions
// and their limits come from the INDIRECT or MH estimation; no multiplier.
#include <algorithm>

#include "velmora/host/services.h"
#include "velmora/module/stages.h"
#include "velmora/output/tables.h"
#include "velmora/output/vek_calls.h"

namespace {

int resource_length(const RatTextOf<>& t) {
    const char* text = nullptr;
    const int length = t.read(&text);
    return text != nullptr ? length : 0;
}

}  // namespace

// Columns, in order: Parameter, Exposed, Estimate, Type, LowerCL, UpperCL.
//
// "Type" is declared wide enough for every text row 1 or row 2 can write
// (the limit kinds and txt_cl_log_paf), so MH's "Lognormal" is not cut to the width
// of a shorter CL= text. "Exposed" is declared at the GROUP variable's
// formatted width when that is wider than the EXPOSED= text: without
// EXPOSED= the MH estimation fills in population 1's value per BY group.
void RatAfObject(RatState* p) {
    void* d = vek_create_data(p->output_manager, "AttrFraction", txt_af_title.handle());
    p->obj_attr_fraction = d;
    vek_set_dynamics(d, {vek_dyn_text("_SpanCL_", RatMsgPercent(p, txt_cl_percent))});

    int type_width = p->label[kLabelAfType].len;
    for (const RatTextOf<>* t : {&txt_cl_normal, &txt_cl_lognormal, &txt_cl_poisson, &txt_cl_log_paf})
        type_width = std::max(type_width, resource_length(*t));
    type_width = std::min(type_width, std::max<int>(32, p->label[kLabelAfType].len));
    const int exposed_width = std::clamp<int>(std::max<int>(p->af_exposed.len, p->group_fmt_width), 0,
                                              int(sizeof p->af_exposed.text));

    vek_add_char(d, "Parameter", p->label[kLabelAfParameter].text, p->label[kLabelAfParameter].len);
    vek_add_char(d, "Exposed", p->af_exposed.text, exposed_width);
    vek_add_numeric(d, "Estimate", &p->row_effect);
    vek_add_char(d, "Type", p->label[kLabelAfType].text, type_width);
    vek_add_numeric(d, "LowerCL", &p->row_lcl);
    vek_add_numeric(d, "UpperCL", &p->row_ucl);
    vek_end_columns(d);
}

// Row 1: the attributable fraction among the exposed with the limits of the
// chosen kind (always LOGNORMAL for MH); with no limit kind the limits are
// missing and the type blank. Row 2: the population attributable fraction.
int srattpr(RatState* p) {
    void* d = p->obj_attr_fraction;
    void* header = txt_study_against_reference.handle();
    if (p->method == kMh) {
        // The fractions follow from the ratio of the exposed population to the other.
        char direction[800];
        const int n = RatDirectionText(p, direction, int(sizeof direction),
                                       p->stat == kRate ? txt_rate_ratio : txt_risk_ratio, true, p->exposed_index);
        header = txt_exposed_population_direction.handle(KivLongText(p->af_exposed.text, p->af_exposed.len),
                                                          KivText(direction, n));
    }
    vek_set_dynamics(d, {vek_dyn_text("_AttrFracHeader_", header)});
    p->current_output = vek_bind_template(p->output_manager, d, "Varo.Velmora.AttrFraction");
    const bool rate = p->stat == kRate;

    RatSetLabelText(p->label[kLabelAfParameter], rate ? txt_eaf : txt_earf);
    p->row_effect = p->af;
    RatBlankLabel(p->label[kLabelAfType]);
    p->row_lcl = p->row_ucl = kMissing;
    if (p->method == kMh || p->cl_kind == kClLognormal) {
        RatSetLabelText(p->label[kLabelAfType], txt_cl_lognormal);
        p->row_lcl = p->af_lognormal_lcl;
        p->row_ucl = p->af_lognormal_ucl;
    } else if (p->cl_kind == kClNormal) {
        RatSetLabelText(p->label[kLabelAfType], txt_cl_normal);
        p->row_lcl = p->af_normal_lcl;
        p->row_ucl = p->af_normal_ucl;
    } else if (p->cl_kind == kClPoisson) {
        RatSetLabelText(p->label[kLabelAfType], txt_cl_poisson);
        p->row_lcl = p->af_poisson_lcl;
        p->row_ucl = p->af_poisson_ucl;
    }
    vek_emit_row(d);

    RatSetLabelText(p->label[kLabelAfParameter], rate ? txt_paf : txt_parf);
    p->row_effect = p->paf;
    RatSetLabelText(p->label[kLabelAfType], txt_cl_log_paf);
    p->row_lcl = p->paf_lcl;
    p->row_ucl = p->paf_ucl;
    vek_emit_row(d);

    vek_finish(d);
    vek_deliver(p->output_manager, p->current_output);
    return 0;
}
