// The per-stratum plots of a BY group: sratplt (rates or risks), sratpld
// (distribution of the population), sratpls (SMRs) and sratple (effects).
// Each delivers a phantom data object whose rows carry the points, the limit
// bars, the crude-rate lines and a few invisible axis rows, then asks the
// output manager for a graph that draws from it.
//
// Row conventions shared by the four plots: the first rows, up to the first
// break row, only fix the axis ranges; a break row (every number missing)
// ends a run of points or a line; positions on the strata axis run from
// bar_offset to n + 1 - bar_offset, a stratum sitting at its index and two
// series 1.5 x bar_offset to either side of it.
#include <cstring>
#include <string>

#include "velmora/estimate/estimate.h"
#include "velmora/host/services.h"
#include "velmora/module/driver.h"
#include "velmora/module/stages.h"
#include "velmora/output/tables.h"
#include "velmora/output/vek_calls.h"
#include "velmora/text/text.h"

namespace {

// The longest tick text a graph template accepts.
constexpr int kMaxTickText = 32000;

// S(v): a rate as printed, scaled by the multiplier when it has digits.
double scaled(const RatState* p, double v) {
    return !is_missing(v) && p->mult_digits >= 1 ? v * p->mult_d : v;
}

// The text of the "Population" column: a display label in the label[kLabelPopulation] buffer.
void set_population(RatState* p, const RatLongText& label) {
    char* buffer = p->label[kLabelPopulation].text;
    if (buffer == nullptr) return;
    std::memset(buffer, ' ', kKivLabelSize);
    const int n = label.len < kKivLabelSize ? label.len : kKivLabelSize;
    if (n > 0) std::memcpy(buffer, label.text, size_t(n));
}

// The tick labels of the strata axis, one quoted text per stratum in list
// order: each strata variable's formatted value without surrounding blanks,
// one blank between values ('<1''1-4' ...). Returns 1 after msg_strata_axis_too_long when
// the text would be longer than the graph templates accept.
int build_ticks(RatState* p) {
    if (p->plot_display != kDisplayLevel) return 0;
    p->xticks_text = nullptr;
    const int64_t per_stratum = int64_t(p->fmt_total) + p->nstrata + 3;
    const int64_t size = per_stratum * (p->nstrata_found > 0 ? p->nstrata_found : 1);
    char* buffer = static_cast<char*>(rat_alloc(p, size, 0x2004));
    std::memset(buffer, ' ', size_t(size));
    int64_t at = 0;
    for (const RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
        buffer[at++] = '\'';
        for (int k = 0; k < p->nstrata && k < kMaxStrata; ++k) {
            const char* value = s->fmt_key != nullptr ? s->fmt_key + p->fmt_offset[k] : "";
            int first = 0, last = s->fmt_key != nullptr ? p->fmt_width[k] : 0;
            while (first < last && value[first] == ' ') ++first;
            while (last > first && value[last - 1] == ' ') --last;
            if (k > 0) buffer[at++] = ' ';
            std::memcpy(buffer + at, value + first, size_t(last - first));
            at += last - first;
        }
        buffer[at++] = '\'';
    }
    const int64_t length = at > 0 ? wzstrip(buffer, int(at > 0x7FFFFFFF ? 0x7FFFFFFF : at)) : 0;
    if (length > kMaxTickText) {
        msg_strata_axis_too_long();
        return 1;
    }
    p->xticks_text = vektxt(buffer, length);
    return 0;
}

// The strata-axis dynamics every plot sets: the number of strata and the
// axis range in one call, then the tick texts and the axis label.
void axis_dynamics(RatState* p, void* data) {
    const int n = p->nstrata_found;
    vek_set_dynamics(data, {vek_dyn_int("_TMax", n), vek_dyn_double("_XMin", p->bar_offset),
                            vek_dyn_double("_XMax", n + 1 - p->bar_offset)});
    if (p->plot_display == kDisplayLevel) {
        void* label = p->strata_axis_label != nullptr
                          ? vektxt(p->strata_axis_label, p->strata_axis_label_len)
                          : vektxt(p->strata_names[0].text, p->strata_names[0].len);
        vek_set_dynamics(data, {vek_dyn_text("_XTicks", p->xticks_text), vek_dyn_text("_XLabel", label)});
    } else {
        vek_set_dynamics(data, {vek_dyn_text("_XLabel", txt_stratum_index_axis.handle())});
    }
}

// The confidence-limit legend of a rate or SMR plot: normal limits for
// risks; normal, lognormal and Poisson rate limits; null for any other kind.
void* cl_label(const RatState* p, int cl) {
    if (p->stat == kRisk) return RatMsgPercent(p, txt_cl_normal_percent);
    switch (cl) {
    case kClNormal: return RatMsgPercent(p, txt_cl_normal_percent);
    case kClLognormal: return RatMsgPercent(p, txt_cl_lognormal_percent);
    case kClPoisson: return RatMsgPercent(p, txt_cl_poisson_percent);
    default: return nullptr;
    }
}

// One phantom data object on its way: the object, its output object and
// the word the host answers through at binding.
struct Phantom {
    RatState* p;
    void* data = nullptr;
    void* output = nullptr;
    uint64_t reply = 0;

    Phantom(RatState* state, const char* name, const RatTextOf<>& label) : p(state) {
        data = vek_create_data(p->output_manager, name, label.handle());
    }
    void bind(const char* path) {
        vek_end_columns(data);
        output = vek_bind_phantom(p->output_manager, data, path, &reply);
    }
    void emit() { vek_emit_row(data); }
    void deliver() {
        vek_finish(data);
        vek_deliver(p->output_manager, output);
    }
    // The graph that draws this phantom: the vertical template, or its
    // "Horiz" variant when the strata axis is horizontal.
    void graph(const char* name, void* label, void* second_label, const char* vertical_template) {
        std::string path = vertical_template;
        if (p->plot_strata_axis != kAxisVertical) path += "Horiz";
        uint64_t copy = reply;
        vek_create_graph(p->output_manager, vek_text(name), label, second_label, path.c_str(), &copy);
    }
};

}  // namespace

// Stratum rates (or risks) of each population with their limits and crude-rate
// lines; for INDIRECT the reference rates too.
int sratplt(RatState* p) {
    if (build_ticks(p)) return 1;
    const bool rate = p->stat == kRate;
    const bool indirect = p->method == kIndirect;
    const int n = p->nstrata_found;
    const double b = p->bar_offset;

    double id, index, est, lcl, ucl, xref, yref;
    auto reset = [&] { id = index = est = lcl = ucl = xref = yref = kMissing; };
    reset();

    Phantom ph(p, "RatePhantom", txt_rate_plot_data);
    p->rate_phantom = ph.data;
    vek_add_numeric(ph.data, "StratumID", &id);
    vek_add_numeric(ph.data, "StratumIndex", &index);
    vek_add_char(ph.data, "Population", p->label[kLabelPopulation].text, p->label[kLabelPopulation].len);
    if (indirect) vek_add_char(ph.data, "Population1", p->label[kLabelPopulation1].text, p->label[kLabelPopulation1].len);
    vek_add_numeric(ph.data, "Est", &est);
    vek_add_numeric(ph.data, "LowerCL", &lcl);
    vek_add_numeric(ph.data, "UpperCL", &ucl);
    vek_add_numeric(ph.data, "XRef", &xref);
    vek_add_numeric(ph.data, "YRef", &yref);

    vek_set_dynamics(ph.data,
                     {vek_dyn_column("_Popn", indirect && is_missing(p->ref_crude) ? "Population1" : "Population"),
                      vek_dyn_int("_DStd", indirect ? 0 : 1), vek_dyn_int("_Mh", p->method == kMh ? 1 : 0),
                      vek_dyn_text("_YLabel", rate ? RatMsgMult(p, txt_rate_axis_mult) : txt_plot_risk.handle())});
    axis_dynamics(p, ph.data);
    if (p->plot_cl != 0) {
        if (void* cl = cl_label(p, p->plot_cl); cl != nullptr)
            vek_set_dynamics(ph.data, {vek_dyn_int("_Cl", 1), vek_dyn_text("_ClLabel", cl)});
        else
            vek_set_dynamics(ph.data, {vek_dyn_int("_Cl", 1)});
    }
    ph.bind("Varo.Velmora.RatePhantom");

    auto brk = [&] {
        reset();
        ph.emit();
    };
    // A horizontal line across the strata axis at height v (two rows, then a break).
    auto line = [&](double v) {
        reset();
        xref = b;
        yref = v;
        ph.emit();
        xref = n + 1 - b;
        ph.emit();
        brk();
    };

    set_population(p, p->pop_label[kPopFirst]);
    reset();
    id = b;
    est = scaled(p, p->limits_min);
    ph.emit();
    reset();
    id = n + 1 - b;
    est = scaled(p, p->limits_max);
    ph.emit();
    brk();

    if (indirect) {
        set_population(p, p->pop_label[kPopReference]);
        for (const RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
            reset();
            index = s->index;
            id = s->index - 1.5 * b;
            est = scaled(p, s->ref_rate);
            ph.emit();
        }
        brk();
        if (!is_missing(p->ref_crude)) line(scaled(p, p->ref_crude));
    }

    for (int j = 0; j < p->npop && j < 2; ++j) {
        set_population(p, p->pop_label[j]);
        const double shift = j == 0 ? 1.5 * b : -1.5 * b;
        for (const RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
            reset();
            index = s->index;
            id = s->index + shift;
            est = scaled(p, s->pop[j].rate);
            ph.emit();
        }
        brk();
        if (p->plot_cl != 0) {
            for (const RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
                reset();
                index = s->index;
                id = s->index + shift;
                lcl = scaled(p, s->pop[j].lcl);
                ucl = scaled(p, s->pop[j].ucl);
                ph.emit();
            }
            brk();
        }
        if (!is_missing(p->pop_crude[j])) line(scaled(p, p->pop_crude[j]));
    }
    ph.deliver();

    void* label = (rate ? txt_rate_plot_title : txt_risk_plot_title).handle();
    ph.graph(rate ? "StrataRatePlot" : "StrataRiskPlot", label, label,
             rate ? "Varo.Velmora.Graphics.StrataRatePlot" : "Varo.Velmora.Graphics.StrataRiskPlot");
    return 0;
}

// Each population's share of its population-time (or size) per stratum, and
// the reference population's share when there is reference data.
int sratpld(RatState* p) {
    if (build_ticks(p)) return 1;
    const int n = p->nstrata_found;
    const double b = p->bar_offset;
    const bool reference = p->refdata != nullptr;

    double id, index, low, up;
    auto reset = [&] { id = index = low = up = kMissing; };
    reset();

    Phantom ph(p, "DistPhantom", txt_distribution_plot_data);
    p->dist_phantom = ph.data;
    vek_add_numeric(ph.data, "StratumID", &id);
    vek_add_numeric(ph.data, "StratumIndex", &index);
    vek_add_char(ph.data, "Population", p->label[kLabelPopulation].text,
                 p->method == kDirect ? p->label[kLabelDistPopulation].len : p->label[kLabelPopulation].len);
    vek_add_numeric(ph.data, "Prop_l", &low);
    vek_add_numeric(ph.data, "Prop_u", &up);

    vek_set_dynamics(ph.data, {vek_dyn_int("_Popn", p->method == kIndirect && is_missing(p->ref_crude) ? 0 : 1),
                               vek_dyn_int("_Mh", p->method == kMh ? 1 : 0),
                               vek_dyn_text("_YLabel", txt_plot_proportion.handle())});
    axis_dynamics(p, ph.data);
    ph.bind("Varo.Velmora.DistPhantom");

    auto brk = [&] {
        reset();
        ph.emit();
    };

    set_population(p, p->pop_label[kPopFirst]);
    reset();
    id = b;
    low = 0;
    ph.emit();
    reset();
    id = n + 1 - b;
    low = 1.2 * p->prop_max;
    ph.emit();
    brk();

    for (int j = 0; j < p->npop && j < 2; ++j) {
        set_population(p, p->pop_label[j]);
        const double shift = j == 0 ? 1.5 * b : reference ? 0 : -1.5 * b;
        for (const RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
            reset();
            index = s->index;
            id = s->index + shift;
            low = 0;
            up = s->pop[j].prop;
            ph.emit();
        }
        brk();
    }
    if (reference) {
        set_population(p, p->pop_label[kPopReference]);
        for (const RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
            reset();
            index = s->index;
            id = s->index - 1.5 * b;
            low = 0;
            up = s->ref_prop;
            ph.emit();
        }
        brk();
    }
    ph.deliver();

    void* label = txt_distribution_plot_title.handle();
    ph.graph("StrataDistPlot", label, label, "Varo.Velmora.Graphics.StrataDistPlot");
    return 0;
}

// Stratum SMRs with their limits (INDIRECT). SMRs are ratios: never scaled.
int sratpls(RatState* p) {
    if (build_ticks(p)) return 1;
    const int n = p->nstrata_found;
    const double b = p->bar_offset;

    double index, est, lcl, ucl;
    auto reset = [&] { index = est = lcl = ucl = kMissing; };
    reset();

    Phantom ph(p, "SmrPhantom", txt_smr_plot_data);
    p->smr_phantom = ph.data;
    vek_add_numeric(ph.data, "StratumIndex", &index);
    vek_add_numeric(ph.data, "Est", &est);
    vek_add_numeric(ph.data, "LowerCL", &lcl);
    vek_add_numeric(ph.data, "UpperCL", &ucl);

    axis_dynamics(p, ph.data);
    if (void* cl = cl_label(p, p->plot_smr_cl); cl != nullptr)
        vek_set_dynamics(ph.data, {vek_dyn_int("_Cl", 1), vek_dyn_text("_ClLabel", cl)});
    else
        vek_set_dynamics(ph.data, {vek_dyn_int("_Cl", 1)});
    ph.bind("Varo.Velmora.SmrPhantom");

    auto brk = [&] {
        reset();
        ph.emit();
    };

    reset();
    index = b;
    est = 1;
    ph.emit();
    reset();
    index = n + 1 - b;
    ph.emit();
    brk();

    for (const RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
        brk();
        index = s->index;
        est = s->smr;
        ph.emit();
        brk();
        index = s->index;
        lcl = s->smr_lcl;
        ucl = s->smr_ucl;
        ph.emit();
        brk();
    }
    brk();
    ph.deliver();

    ph.graph("StrataSMRPlot", txt_smr_plot_title.handle(), txt_smr_by_stratum.handle(),
             "Varo.Velmora.Graphics.StrataSMRPlot");
    return 0;
}

// The effect of the first population against the second in each stratum
// (difference or ratio, by plot_effect) with its limits, and the crude effect.
int sratple(RatState* p) {
    if (build_ticks(p)) return 1;
    const bool rate = p->stat == kRate;
    const bool ratio = p->plot_effect != kDiff;
    const int n = p->nstrata_found;
    const double b = p->bar_offset;

    double index, est, lcl, ucl, xref, yref;
    auto reset = [&] { index = est = lcl = ucl = xref = yref = kMissing; };
    reset();

    Phantom ph(p, "EffectPhantom", txt_effect_plot_data);
    p->effect_phantom = ph.data;
    vek_add_numeric(ph.data, "StratumIndex", &index);
    vek_add_numeric(ph.data, "Est", &est);
    vek_add_numeric(ph.data, "LowerCL", &lcl);
    vek_add_numeric(ph.data, "UpperCL", &ucl);
    vek_add_numeric(ph.data, "XRef", &xref);
    vek_add_numeric(ph.data, "YRef", &yref);

    // Axis label, crude-effect legend, estimate legend, ratio switch.
    // The value-axis label says the direction: "Rate Ratio: region=South / region=North".
    if (rate && !ratio)
        vek_set_dynamics(ph.data, {vek_dyn_text("_YLabel", RatDirectionOf(p, txt_rate_difference_mult, false)),
                                   vek_dyn_text("_Effect", txt_crude_rate_difference.handle()),
                                   vek_dyn_text("_TLabel", txt_plot_rate_difference.handle()),
                                   vek_dyn_int("_Ratio", 0)});
    else if (rate)
        vek_set_dynamics(ph.data, {vek_dyn_text("_YLabel", RatDirectionOf(p, txt_rate_ratio, true)),
                                   vek_dyn_text("_Effect", txt_crude_rate_ratio.handle()),
                                   vek_dyn_text("_TLabel", txt_plot_rate_ratio.handle()),
                                   vek_dyn_int("_Ratio", 1)});
    else if (!ratio)
        vek_set_dynamics(ph.data, {vek_dyn_text("_YLabel", RatDirectionOf(p, txt_risk_difference, false)),
                                   vek_dyn_text("_Effect", txt_crude_risk_difference.handle()),
                                   vek_dyn_text("_TLabel", txt_plot_risk_difference.handle()),
                                   vek_dyn_int("_Ratio", 0)});
    else
        vek_set_dynamics(ph.data, {vek_dyn_text("_YLabel", RatDirectionOf(p, txt_risk_ratio, true)),
                                   vek_dyn_text("_Effect", txt_crude_risk_ratio.handle()),
                                   vek_dyn_text("_TLabel", txt_plot_risk_ratio.handle()),
                                   vek_dyn_int("_Ratio", 1)});
    axis_dynamics(p, ph.data);
    vek_set_dynamics(ph.data, {vek_dyn_int("_Cl", 1)});
    vek_set_dynamics(ph.data, {vek_dyn_int("_Cl", 1),
                               vek_dyn_text("_ClLabel", RatMsgPercent(p, p->effect == kDiff
                                                                             ? txt_cl_normal_percent
                                                                             : txt_cl_lognormal_percent))});
    ph.bind("Varo.Velmora.EffectPhantom");

    auto brk = [&] {
        reset();
        ph.emit();
    };

    const double y0 = ratio ? 1 : 0;
    reset();
    index = b;
    est = y0;
    ph.emit();
    reset();
    index = n + 1 - b;
    est = y0;
    ph.emit();
    brk();

    // sratcct computes the kind of strata_effect, which is 0 (a ratio) when
    // only the plot asks for effects: compute the plot's own kind instead.
    const int strata_effect = p->strata_effect;
    p->strata_effect = p->plot_effect;
    for (RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
        brk();
        double effect = kMissing, se = kMissing, low = kMissing, up = kMissing;
        sratcct(p, s, &effect, &se, &low, &up);
        if (!ratio) {
            for (double* v : {&effect, &se, &low, &up})
                if (!is_missing(*v)) *v *= p->mult_d;
        }
        index = s->index;
        est = effect;
        ph.emit();
        brk();
        index = s->index;
        lcl = low;
        ucl = up;
        ph.emit();
        brk();
    }
    p->strata_effect = strata_effect;

    // The crude effect; a ratio over a zero crude rate has no line.
    const double c0 = p->pop_crude[0], c1 = p->pop_crude[1];
    double crude = kMissing;
    if (!ratio) {
        if (!is_missing(c0) && !is_missing(c1)) crude = (c0 - c1) * p->mult_d;
    } else if (!is_missing(c0) && !is_missing(c1) && c1 != 0) {
        crude = c0 / c1;
    }
    reset();
    xref = b;
    yref = crude;
    ph.emit();
    xref = n + 1 - b;
    ph.emit();
    brk();
    ph.deliver();

    const RatTextOf<>& title = rate ? (ratio ? txt_strata_rate_ratios : txt_strata_rate_differences)
                                    : (ratio ? txt_strata_risk_ratios : txt_strata_risk_differences);
    ph.graph("StrataEffectPlot", title.handle(), txt_effect_plot_title.handle(),
             "Varo.Velmora.Graphics.StrataEffectPlot");
    return 0;
}
