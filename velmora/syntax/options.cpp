// The option setup: turns the parse result into the option fields of the
// procedure state with their defaults, checks what the procedure refuses or
// ignores, creates the output manager and binds the data.
#include "velmora/syntax/options.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "velmora/output/vek_calls.h"
#include "velmora/host/services.h"
#include "velmora/module/driver.h"
#include "velmora/module/stages.h"
#include "velmora/module/state.h"
#include "velmora/syntax/grammar_names.h"
#include "velmora/syntax/messages.h"
#include "velmora/syntax/parse_handover.h"
#include "velmora/text/text.h"

namespace {

bool bit(const RatState* p, int n) { return kiv_bit(p->parse, n); }
const KivSlot& slot(const RatState* p, int s) { return p->parse->slots[s]; }
bool given(const RatState* p, int s) { return slot(p, s).present != 0; }

const char* method_context(const RatState* p) {
    return p->method == kMh ? "METHOD=MH" : "METHOD=DIRECT";
}

// CL= of STATS or SMR: NONE, LOGNORMAL, POISSON by three bits; NORMAL otherwise.
int strata_cl(const RatState* p, int none, int lognormal, int poisson, const char* option) {
    if (bit(p, none)) return kClNone;
    if (bit(p, lognormal)) return kClLognormal;
    if (bit(p, poisson)) {
        if (p->stat != kRisk) return kClPoisson;
        rat_log(908, 121, option);
    }
    return kClNormal;
}

// A text resource of set 908.
RatArg resource(int number) {
    const char* text = nullptr;
    int length = 0;
    wkread(908, number, &text, &length);
    return RatArg(text ? text : "", text ? length : 0);
}

void set_label(RatLabel& l, int number) {
    RatArg t = resource(number);
    const int n = t.len < kKivLabelSize ? t.len : kKivLabelSize;
    std::memset(l.text, ' ', kKivLabelSize);
    std::memcpy(l.text, t.text, size_t(n));
    l.len = int16_t(n);
}

void widen(int* width, int length) {
    if (*width < length) *width = length;
}

}  // namespace

bool rat_power_of_ten(double value, int* digits) {
    if (!(value >= 1 && value <= 1e18)) return false;
    const int d = int(std::log(value) / 2.302585092994046 + 0.0001);
    *digits = d;
    // Both sides: 9999 is as far from a power of ten as 10001.
    return std::fabs((value - std::pow(10.0, d)) / value) <= 1e-6;
}

void rat_parse(RatState* p) {
    std::memset(p, 0, sizeof *p);
    xsparse(sratg(), 0);
    const int status = current_proc_block()->parse_status;
    if (status != 0) kiv_exit(status);
}

void rat_setup_start(RatState* p, KivProcBlock* block) {
    block->proc_state1 = p;
    block->proc_state2 = p;
    p->parse = static_cast<KivParseResult*>(block->parse_result);
    p->pool = static_cast<KivPool*>(xmpoolc(0, 1024, 0x1002));
    p->exit_code = 0;
    p->int_size = 4;
    p->int_size2 = 8;
    p->dbl_size = 8;
}

void rat_options(RatState* p) {
    p->stat = bit(p, kBitStatRisk) ? kRisk : kRate;
    if (bit(p, kBitDirect)) p->method = kDirect;
    else if (bit(p, kBitIndirect)) p->method = kIndirect;
    else if (bit(p, kBitMh)) p->method = kMh;
    else rat_fatal(kExitOption, 114);

    p->cl_kind = kClNone;
    p->strata_missing = bit(p, kBitStrataMissing);
    p->var_divisor = bit(p, kBitVarDivisor);
    p->alpha = 0.05;
    if (given(p, kSlotAlpha)) {
        p->alpha = slot(p, kSlotAlpha).number;
        if (!(p->alpha > 0 && p->alpha < 1)) rat_fatal(kExitOption, 126, "CL(ALPHA=)");
    }

    p->cl_kind = kClNormal;
    if (bit(p, kBitClNone)) {
        p->cl_kind = kClNone;
    } else if (bit(p, kBitClLognormal)) {
        p->cl_kind = kClLognormal;
    } else if (bit(p, kBitClPoisson)) {
        if (p->method == kIndirect) p->cl_kind = kClPoisson;
        else rat_log(908, 122);
    } else if (bit(p, kBitClGamma)) {
        if (p->stat == kRisk) rat_log(908, 123);
        else if (p->method == kIndirect) rat_log(908, 124);
        else p->cl_kind = bit(p, kBitClGammaConservative) ? kClGammaConservative : kClGamma;
    }

    if (bit(p, kBitEffect)) {
        p->effect = bit(p, kBitEffectDiff) ? kDiff : kRatio;
        if (p->method == kIndirect) {
            rat_warn(p, 908, 115, "EFFECT", "METHOD=INDIRECT");
            p->effect = 0;
        }
    }

    p->show_strata_stats = bit(p, kBitStrataStats);
    if (bit(p, kBitStrataSmr)) {
        p->show_strata_smr = 1;
        if (p->method == kDirect || p->method == kMh) {
            rat_warn(p, 908, 116, "SMR", method_context(p));
            p->show_strata_smr = 0;
        }
    }
    if (p->show_strata_stats) {
        p->stats_cl_req = strata_cl(p, kBitStatsClNone, kBitStatsClLognormal, kBitStatsClPoisson, "STATS");
        p->strata_stats_cl = p->stats_cl_req;
    }
    if (p->show_strata_smr) {
        p->smr_cl_req = strata_cl(p, kBitSmrClNone, kBitSmrClLognormal, kBitSmrClPoisson, "SMR");
        p->strata_smr_cl = p->smr_cl_req;
    }

    char* labels = static_cast<char*>(rat_alloc(p, kLabelCount * kLabelBuffer));
    for (int i = 0; i < kLabelCount; ++i) {
        p->label[i].text = labels + i * kLabelBuffer;
        std::memset(p->label[i].text, ' ', kLabelBuffer);
    }
    if (p->stats_cl_req >= 1 && p->stats_cl_req <= 3) set_label(p->label[kLabelStatsClType], 96 + p->stats_cl_req);
    if (p->smr_cl_req >= 1 && p->smr_cl_req <= 3) set_label(p->label[kLabelSmrClType], 96 + p->smr_cl_req);

    if (bit(p, kBitStrataEffect)) {
        p->strata_effect = p->effect != 0 ? p->effect : kRatio;
        if (p->method == kIndirect) {
            rat_warn(p, 908, 116, "EFFECT", "METHOD=INDIRECT");
            p->strata_effect = 0;
        }
    }
    if (p->method == kIndirect) p->show_smr = 1;

    if (bit(p, kBitAf)) {
        p->show_af = 1;
        if (given(p, kSlotExposed)) {
            p->af_exposed_given = 1;
            char text[kKivLabelSize];
            std::memset(text, ' ', sizeof text);
            const KivSlot& s = slot(p, kSlotExposed);
            int n = s.count < kKivLabelSize ? s.count : kKivLabelSize;
            if (n > 0 && s.address != nullptr) std::memcpy(text, s.address, size_t(n));
            int trimmed = 0;
            wzstjls(text, kKivLabelSize, 'L', &trimmed, nullptr);
            std::memset(p->af_exposed.text, ' ', sizeof p->af_exposed.text);
            std::memcpy(p->af_exposed.text, text, size_t(trimmed));
            p->af_exposed.len = int16_t(trimmed);
        }
    }
}

void rat_output_manager(RatState* p) {
    xobinit(&p->output_root, 0);
    p->output_manager = vek_create_manager(p->output_root);
    vek_manager_title(p->output_manager, vekmsg(0, 1));
}

int rat_graphics_enabled(RatState* p) { return vek_query_graphics(p->output_manager); }

void rat_plots(RatState* p) {
    p->plot_dist = p->plot_rate = p->plot_smr = p->plot_effect = 0;
    p->plot_range_max = DBL_MAX;
    p->plot_range_zero = 0;
    // The plot axes of the rates span every BY group: started here, widened by the estimation.
    p->limits_min = p->plot_range_max;
    p->limits_max = p->plot_range_zero;
    p->bar_offset = 0.1;

    if (!p->graphics_on) {
        if (bit(p, kBitPlots)) rat_warn(p, 210, 1104);
    } else if (bit(p, kBitPlotNone)) {
        if (bit(p, kBitPlotDist) || bit(p, kBitPlotRate) || bit(p, kBitPlotRisk) || bit(p, kBitPlotEffect) ||
            bit(p, kBitPlotAll))
            rat_log(210, 1100);
    } else if (bit(p, kBitPlotAll)) {
        p->plot_dist = p->plot_rate = 1;
        if (p->method == kIndirect) p->plot_smr = 1;
        else p->plot_effect = 1;
    } else if (bit(p, kBitPlotsOnly)) {
        p->plot_rate = bit(p, kBitPlotRate) || bit(p, kBitPlotRisk);
        p->plot_smr = bit(p, kBitPlotSmr);
        p->plot_effect = bit(p, kBitPlotEffect);
        p->plot_dist = bit(p, kBitPlotDist);
    } else {
        p->plot_rate = 1;
        p->plot_smr = bit(p, kBitPlotSmr);
        p->plot_effect = bit(p, kBitPlotEffect);
        p->plot_dist = bit(p, kBitPlotDist);
    }

    if (p->method == kIndirect) {
        if (p->plot_effect) {
            rat_warn(p, 908, 115, "PLOTS=EFFECT", "METHOD=INDIRECT");
            p->plot_effect = 0;
        }
    } else if (p->plot_smr) {
        rat_warn(p, 908, 115, "PLOTS=SMR", method_context(p));
        p->plot_smr = 0;
    }

    if (p->plot_rate) {
        p->plot_cl = p->stats_cl_req != 0 ? p->stats_cl_req : kClNormal;
        if (p->strata_stats_cl == 0) p->strata_stats_cl = p->plot_cl;
    }
    if (p->plot_smr) {
        p->plot_smr_cl = p->smr_cl_req != 0 ? p->smr_cl_req : kClNormal;
        if (p->strata_smr_cl == 0) p->strata_smr_cl = p->plot_smr_cl;
    }
    if (p->plot_effect) p->plot_effect = p->effect != 0 ? p->effect : kRatio;
    p->plot_display = bit(p, kBitPlotDisplayIndex) ? kDisplayIndex : kDisplayLevel;
    p->plot_strata_axis = bit(p, kBitPlotStrataHorizontal) ? kAxisHorizontal : kAxisVertical;
}

void rat_multiplier(RatState* p) {
    if (p->stat == kRate) {
        p->mult_digits = 5;
        p->mult = 100000;
        p->mult_d = 100000.0;
        if (given(p, kSlotStatMult)) {
            const double m = std::trunc(slot(p, kSlotStatMult).number);
            if (!rat_power_of_ten(m, &p->mult_digits)) rat_fatal(kExitOption, 127);
            p->mult = int64_t(m);
            p->mult_d = double(p->mult);
        }
    } else {
        p->mult = 0;
        p->mult_digits = 0;
        p->mult_d = 1;
    }
    std::memset(p->mult_text.text, ' ', sizeof p->mult_text.text);
    xpfs(-10, 99, p->mult_text.text, p->mult_d);
    p->mult_text.len = int16_t(wzstrip(p->mult_text.text, 10));
}

void rat_data_sets(RatState* p) {
    p->data = slot(p, kSlotData).address;
    p->refdata = slot(p, kSlotRefdata).address;
    if (p->data == nullptr || !bit(p, kBitPopulation)) rat_fatal(kExitOption, 109);
    xoinfo(p->data, kInfoNameRecord, &p->data_info);
    for (RatName& n : p->pop_names) {
        std::memset(n.text, ' ', sizeof n.text);
        n.len = 0;
    }

    const bool reference = p->refdata != nullptr && bit(p, kBitReference);
    if (p->method == kDirect || p->method == kIndirect) {
        if (!reference) rat_fatal(kExitOption, 110);
    } else if (p->refdata != nullptr || bit(p, kBitReference)) {
        rat_fatal(kExitOption, 111);
    }
    if (p->refdata != nullptr) {
        xoinfo(p->refdata, kInfoNameRecord, &p->ref_info);
        for (RatName& n : p->ref_names) {
            std::memset(n.text, ' ', sizeof n.text);
            n.len = 0;
        }
    }

    const KivSlot& by = slot(p, kSlotBy);
    if (by.present && by.count > 0) {
        p->nby = by.count;
        p->by_vars = static_cast<int32_t*>(by.address);
    }
}

// The strata-axis title of the plots: each STRATA variable's label (its name
// when it has none), joined by the separator.
void rat_strata_heading(RatState* p) {
    if (p->plot_display != kDisplayLevel || p->nstrata < 1) return;
    RatArg sep = resource(46);
    const int size = (sep.len + 256) * p->nstrata;
    char* text = static_cast<char*>(rat_alloc(p, size, 0x2004));
    std::memset(text, ' ', size_t(size));
    int n = 0;
    for (int k = 0; k < p->nstrata; ++k) {
        if (k > 0) {
            std::memcpy(text + n, sep.text, size_t(sep.len));
            n += sep.len;
        }
        const bool labelled = p->strata_labels != nullptr && p->strata_labels[k].len > 0;
        const char* name = labelled ? p->strata_labels[k].text : p->strata_names[k].text;
        const int length = labelled ? p->strata_labels[k].len : p->strata_names[k].len;
        std::memcpy(text + n, name, size_t(length));
        n += length;
    }
    p->strata_axis_label = text;
    p->strata_axis_label_len = wzstrip(text, n);
}

void rat_labels(RatState* p) {
    const int method_text = p->method == kDirect ? 66 : p->method == kMh ? 68 : 67;
    set_label(p->label[kLabelMethod], method_text);

    static const int kClText[6] = {0, 97, 98, 99, 100, 100};
    if (p->cl_kind >= 1 && p->cl_kind <= 5) set_label(p->label[kLabelClType], kClText[p->cl_kind]);

    const bool rate = p->stat == kRate;
    int w8 = 0;
    widen(&w8, resource(rate ? 105 : 107).len);
    widen(&w8, resource(rate ? 106 : 108).len);
    p->label[kLabelAfParameter].len = int16_t(w8);
    int w9 = p->label[kLabelClType].len;
    widen(&w9, resource(101).len);
    p->label[kLabelAfType].len = int16_t(w9);

    int& lw = p->label_width;
    widen(&lw, resource(71).len);
    if (p->refdata != nullptr) widen(&lw, resource(73).len);
    if (p->ngroup > 0) widen(&lw, resource(72).len);
    widen(&lw, resource(102).len);
    widen(&lw, resource(103).len);
    widen(&lw, resource(104).len);
    if (rate) widen(&lw, resource(95).len);
    widen(&lw, resource(96).len);

    int& vw = p->value_width;
    widen(&vw, p->data_info.name_length);
    if (p->refdata != nullptr) widen(&vw, p->ref_info.name_length);
    if (p->ngroup > 0) widen(&vw, p->group_name.len);
    widen(&vw, resource(rate ? 47 : 48).len);
    widen(&vw, resource(method_text).len);
}

void sratini(RatState* p) {
    rat_parse(p);
    rat_setup_start(p, current_proc_block());
    rat_options(p);
    rat_output_manager(p);
    p->graphics_on = rat_graphics_enabled(p);
    rat_plots(p);
    rat_multiplier(p);
    rat_data_sets(p);
    rat_bind_group(p);
    rat_bind_strata_names(p);
    RatPop1(p);
    if (p->method == kDirect || p->method == kIndirect) rat_bind_reference(p);
    rat_strata_heading(p);
    rat_labels(p);
}
