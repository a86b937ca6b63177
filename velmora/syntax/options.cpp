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

// Callers reach this only when the method is DIRECT or MH, so any method other than kMh is
// reported as METHOD=DIRECT.
const char* method_context(const RatState* p) {
    return p->method == kMh ? "METHOD=MH" : "METHOD=DIRECT";
}

// CL= of STATS or SMR: NONE, LOGNORMAL, POISSON by three bits; NORMAL otherwise.
int strata_cl(const RatState* p, int none, int lognormal, int poisson, const char* option) {
    if (bit(p, none)) return kClNone;
    if (bit(p, lognormal)) return kClLognormal;
    if (bit(p, poisson)) {
        if (p->stat != kRisk) return kClPoisson;
        // With STAT=RISK a POISSON request only gets a note, which does not raise the exit code,
        // and the limits fall back to NORMAL rather than NONE.
        msg_strata_poisson_with_risk(option);
    }
    return kClNormal;
}

// A text of the catalogue.
KivText resource(const RatTextOf<>& t) {
    // When the catalogue gives no text, the result is the empty text of length 0, whatever length
    // read returned.
    const char* text = nullptr;
    const int length = t.read(&text);
    return KivText(text ? text : "", text ? length : 0);
}

void set_label(RatLabel& l, const RatTextOf<>& text) {
    KivText t = resource(text);
    // Texts longer than kKivLabelSize are cut, and the bytes after a shorter text stay blank, so
    // len never exceeds kKivLabelSize.
    const int n = t.length < kKivLabelSize ? t.length : kKivLabelSize;
    std::memset(l.text, ' ', kKivLabelSize);
    std::memcpy(l.text, t.text, size_t(n));
    l.len = int16_t(n);
}

// The texts of the confidence-limit kinds kClNormal .. kClGamma.
const RatTextOf<>* const kClTypeText[6] = {nullptr,        &txt_cl_normal, &txt_cl_lognormal,
                                           &txt_cl_poisson, &txt_cl_gamma,  &txt_cl_gamma};

void widen(int* width, int length) {
    if (*width < length) *width = length;
}

}  // namespace

bool rat_power_of_ten(double value, int* digits) {
    // NaN fails here too, because both comparisons are false.
    if (!(value >= 1 && value <= 1e18)) return false;
    // This is log10, taken as ln divided by ln 10; the 0.0001 nudge keeps an exact power whose log
    // comes out a hair low from truncating one short. For example, 1000 gives d=3, the difference
    // is 0, and the result is true; 500 gives d=2 and (500-100)/500=0.8, so false; 9999 gives d=4
    // and a relative difference of about 1e-4, so false.
    const int d = int(std::log(value) / 2.302585092994046 + 0.0001);
    *digits = d;
    // Both sides: 9999 is as far from a power of ten as 10001.
    return std::fabs((value - std::pow(10.0, d)) / value) <= 1e-6;
}

void rat_parse(RatState* p) {
    // Every field that no later routine sets stays zero. The code relies on that: stats_cl_req,
    // strata_stats_cl, label_width, value_width and nby are only filled in conditionally or
    // widened.
    std::memset(p, 0, sizeof *p);
    // The parser's return value is not used; success is judged by the parse_status the host leaves
    // in the instance block.
    xsparse(sratg(), 0);
    const int status = current_proc_block()->parse_status;
    if (status != 0) kiv_exit(status);
}

void rat_setup_start(RatState* p, KivProcBlock* block) {
    // This must run before rat_options, because bit, slot and given all dereference p->parse.
    block->proc_state1 = p;
    block->proc_state2 = p;
    p->parse = static_cast<KivParseResult*>(block->parse_result);
    p->pool = static_cast<KivPool*>(xmpoolc(0, 1024, 0x1002));
    // rat_warn raises this later to at least kExitWarning.
    p->exit_code = 0;
    p->int_size = 4;
    p->int_size2 = 8;
    p->dbl_size = 8;
}

void rat_options(RatState* p) {
    p->stat = bit(p, kBitStatRisk) ? kRisk : kRate;
    // The three METHOD bits are tested in this order, so DIRECT wins over INDIRECT and INDIRECT
    // over MH; no bit at all is fatal with kExitOption.
    if (bit(p, kBitDirect)) p->method = kDirect;
    else if (bit(p, kBitIndirect)) p->method = kIndirect;
    else if (bit(p, kBitMh)) p->method = kMh;
    else rat_fatal(kExitOption, msg_method_required);

    p->cl_kind = kClNone;
    p->strata_missing = bit(p, kBitStrataMissing);
    p->var_divisor = bit(p, kBitVarDivisor);
    p->alpha = 0.05;
    if (given(p, kSlotAlpha)) {
        p->alpha = slot(p, kSlotAlpha).number;
        // The bounds are strict, so 0, 1 and NaN all end the step.
        if (!(p->alpha > 0 && p->alpha < 1)) rat_fatal(kExitOption, msg_not_a_probability, "CL(ALPHA=)");
    }

    p->cl_kind = kClNormal;
    if (bit(p, kBitClNone)) {
        p->cl_kind = kClNone;
    } else if (bit(p, kBitClLognormal)) {
        p->cl_kind = kClLognormal;
    } else if (bit(p, kBitClPoisson)) {
        // A refused POISSON or GAMMA request gets a note only and leaves cl_kind at NORMAL. GAMMA
        // is checked against RISK first, so RISK with INDIRECT gets the RISK note.
        if (p->method == kIndirect) p->cl_kind = kClPoisson;
        else msg_poisson_only_indirect();
    } else if (bit(p, kBitClGamma)) {
        if (p->stat == kRisk) msg_gamma_with_risk();
        else if (p->method == kIndirect) msg_gamma_with_indirect();
        else p->cl_kind = bit(p, kBitClGammaConservative) ? kClGammaConservative : kClGamma;
    }

    if (bit(p, kBitEffect)) {
        p->effect = bit(p, kBitEffectDiff) ? kDiff : kRatio;
        if (p->method == kIndirect) {
            // The warning raises the exit code, and clearing effect also makes STRATA EFFECT and
            // PLOTS=EFFECT fall back to ratio.
            rat_warn(p, msg_option_ignored_with, "EFFECT", "METHOD=INDIRECT");
            p->effect = 0;
        }
    }

    p->show_strata_stats = bit(p, kBitStrataStats);
    if (bit(p, kBitStrataSmr)) {
        p->show_strata_smr = 1;
        if (p->method == kDirect || p->method == kMh) {
            rat_warn(p, msg_strata_option_ignored_with, "SMR", method_context(p));
            p->show_strata_smr = 0;
        }
    }
    if (p->show_strata_stats) {
        p->stats_cl_req = strata_cl(p, kBitStatsClNone, kBitStatsClLognormal, kBitStatsClPoisson, "STATS");
        // The request is kept apart from strata_stats_cl because rat_plots fills strata_stats_cl
        // from the plot limits when it is still 0.
        p->strata_stats_cl = p->stats_cl_req;
    }
    if (p->show_strata_smr) {
        p->smr_cl_req = strata_cl(p, kBitSmrClNone, kBitSmrClLognormal, kBitSmrClPoisson, "SMR");
        p->strata_smr_cl = p->smr_cl_req;
    }

    // There are kLabelCount blank-filled buffers of kLabelBuffer bytes in one block, with label i
    // at offset i*kLabelBuffer; they must exist before any set_label call.
    char* labels = static_cast<char*>(rat_alloc(p, kLabelCount * kLabelBuffer));
    for (int i = 0; i < kLabelCount; ++i) {
        p->label[i].text = labels + i * kLabelBuffer;
        std::memset(p->label[i].text, ' ', kLabelBuffer);
    }
    // Only kinds 1 to 3 have a text entry in use here; index 0 of kClTypeText is null, so the
    // range test also keeps a zero request from being dereferenced.
    if (p->stats_cl_req >= 1 && p->stats_cl_req <= 3)
        set_label(p->label[kLabelStatsClType], *kClTypeText[p->stats_cl_req]);
    if (p->smr_cl_req >= 1 && p->smr_cl_req <= 3) set_label(p->label[kLabelSmrClType], *kClTypeText[p->smr_cl_req]);

    if (bit(p, kBitStrataEffect)) {
        // This follows the overall EFFECT kind (DIFF or RATIO), and defaults to RATIO when EFFECT
        // was not given.
        p->strata_effect = p->effect != 0 ? p->effect : kRatio;
        if (p->method == kIndirect) {
            rat_warn(p, msg_strata_option_ignored_with, "EFFECT", "METHOD=INDIRECT");
            p->strata_effect = 0;
        }
    }
    // METHOD=INDIRECT always shows the SMR, whether or not it was requested.
    if (p->method == kIndirect) p->show_smr = 1;

    if (bit(p, kBitAf)) {
        p->show_af = 1;
        if (given(p, kSlotExposed)) {
            p->af_exposed_given = 1;
            char text[kKivLabelSize];
            std::memset(text, ' ', sizeof text);
            const KivSlot& s = slot(p, kSlotExposed);
            // The text is copied up to kKivLabelSize bytes; a zero count or null address leaves it
            // all blank. The 'L' justification then drops leading blanks, so "  ABC" becomes "ABC"
            // with trimmed 3, and an all-blank value gives length 0.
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
    // The manager must exist before rat_graphics_enabled queries it.
    p->output_manager = vek_create_manager(p->output_root);
    vek_manager_title(p->output_manager, txt_procedure_title.handle());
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

    // Without graphics a PLOTS request only warns; every plot switch stays 0.
    if (!p->graphics_on) {
        if (bit(p, kBitPlots)) rat_warn(p, msg_plots_without_graphics);
    } else if (bit(p, kBitPlotNone)) {
        if (bit(p, kBitPlotDist) || bit(p, kBitPlotRate) || bit(p, kBitPlotRisk) || bit(p, kBitPlotEffect) ||
            bit(p, kBitPlotAll))
            msg_plots_none_with_requests();
    } else if (bit(p, kBitPlotAll)) {
        // ALL turns on only the plot that suits the method (SMR for INDIRECT, effect otherwise),
        // so the conflict checks below never fire after ALL.
        p->plot_dist = p->plot_rate = 1;
        if (p->method == kIndirect) p->plot_smr = 1;
        else p->plot_effect = 1;
    } else if (bit(p, kBitPlotsOnly)) {
        // PLOTS=RATE and PLOTS=RISK both map to the same rate plot.
        p->plot_rate = bit(p, kBitPlotRate) || bit(p, kBitPlotRisk);
        p->plot_smr = bit(p, kBitPlotSmr);
        p->plot_effect = bit(p, kBitPlotEffect);
        p->plot_dist = bit(p, kBitPlotDist);
    } else {
        // Without ONLY the rate plot is always drawn, in addition to any requested extras.
        p->plot_rate = 1;
        p->plot_smr = bit(p, kBitPlotSmr);
        p->plot_effect = bit(p, kBitPlotEffect);
        p->plot_dist = bit(p, kBitPlotDist);
    }

    if (p->method == kIndirect) {
        if (p->plot_effect) {
            rat_warn(p, msg_option_ignored_with, "PLOTS=EFFECT", "METHOD=INDIRECT");
            p->plot_effect = 0;
        }
    } else if (p->plot_smr) {
        rat_warn(p, msg_option_ignored_with, "PLOTS=SMR", method_context(p));
        p->plot_smr = 0;
    }

    if (p->plot_rate) {
        p->plot_cl = p->stats_cl_req != 0 ? p->stats_cl_req : kClNormal;
        // For example, with no STATS CL request strata_stats_cl is still 0 here and takes plot_cl,
        // which is NORMAL unless a STATS request set it.
        if (p->strata_stats_cl == 0) p->strata_stats_cl = p->plot_cl;
    }
    if (p->plot_smr) {
        p->plot_smr_cl = p->smr_cl_req != 0 ? p->smr_cl_req : kClNormal;
        if (p->strata_smr_cl == 0) p->strata_smr_cl = p->plot_smr_cl;
    }
    // From here on plot_effect holds the effect kind, not just 1; being nonzero still works as the
    // switch.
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
            // MULT= is truncated first, so 1000.7 gives mult 1000 with 3 digits, while 250 ends
            // the step.
            const double m = std::trunc(slot(p, kSlotStatMult).number);
            if (!rat_power_of_ten(m, &p->mult_digits)) rat_fatal(kExitOption, msg_mult_not_power_of_ten);
            p->mult = int64_t(m);
            p->mult_d = double(p->mult);
        }
    } else {
        // For RISK the multiplier is 0 as an integer and 1 as a double, so scaling by mult_d
        // leaves risks unchanged.
        p->mult = 0;
        p->mult_digits = 0;
        p->mult_d = 1;
    }
    std::memset(p->mult_text.text, ' ', sizeof p->mult_text.text);
    xpfs(-10, 99, p->mult_text.text, p->mult_d);
    // The text's length is found by dropping trailing blanks from the 10 formatted bytes.
    p->mult_text.len = int16_t(wzstrip(p->mult_text.text, 10));
}

void rat_data_sets(RatState* p) {
    p->data = slot(p, kSlotData).address;
    p->refdata = slot(p, kSlotRefdata).address;
    // Both DATA= and the POPULATION statement are required.
    if (p->data == nullptr || !bit(p, kBitPopulation)) rat_fatal(kExitOption, msg_data_and_population_required);
    xoinfo(p->data, kInfoNameRecord, &p->data_info);
    // The name buffers are blanked with length 0 before the rat_bind_ routines that sratini runs
    // next.
    for (RatName& n : p->pop_names) {
        std::memset(n.text, ' ', sizeof n.text);
        n.len = 0;
    }

    // DIRECT and INDIRECT need both REFDATA= and REFERENCE. MH refuses either one alone.
    const bool reference = p->refdata != nullptr && bit(p, kBitReference);
    if (p->method == kDirect || p->method == kIndirect) {
        if (!reference) rat_fatal(kExitOption, msg_reference_required);
    } else if (p->refdata != nullptr || bit(p, kBitReference)) {
        rat_fatal(kExitOption, msg_mh_takes_no_reference);
    }
    if (p->refdata != nullptr) {
        xoinfo(p->refdata, kInfoNameRecord, &p->ref_info);
        for (RatName& n : p->ref_names) {
            std::memset(n.text, ' ', sizeof n.text);
            n.len = 0;
        }
    }

    const KivSlot& by = slot(p, kSlotBy);
    // Without a BY statement that has variables, nby stays 0 from the clearing in rat_parse.
    if (by.present && by.count > 0) {
        p->nby = by.count;
        p->by_vars = static_cast<int32_t*>(by.address);
    }
}

// The strata-axis title of the plots: each STRATA variable's label (its name
// when it has none), joined by the separator.
void rat_strata_heading(RatState* p) {
    // sratini calls this after rat_bind_strata_names. Only the level display with at least one
    // stratum gets a heading.
    if (p->plot_display != kDisplayLevel || p->nstrata < 1) return;
    KivText sep = resource(txt_strata_name_separator);
    // Each stratum gets the separator length plus 256 bytes; for example, a 3-byte separator with
    // 2 strata gives 518 bytes.
    const int size = (sep.length + 256) * p->nstrata;
    char* text = static_cast<char*>(rat_alloc(p, size, 0x2004));
    std::memset(text, ' ', size_t(size));
    int n = 0;
    for (int k = 0; k < p->nstrata; ++k) {
        if (k > 0) {
            std::memcpy(text + n, sep.text, size_t(sep.length));
            n += sep.length;
        }
        // A stratum uses its label only when a labels array exists and that label is non-empty;
        // otherwise it uses its name.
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
    const RatTextOf<>& method_text =
        p->method == kDirect ? txt_method_direct : p->method == kMh ? txt_method_mh : txt_method_indirect;
    set_label(p->label[kLabelMethod], method_text);

    // Kinds 4 and 5 share the gamma text, so conservative gamma gets the same label as gamma.
    if (p->cl_kind >= 1 && p->cl_kind <= 5) set_label(p->label[kLabelClType], *kClTypeText[p->cl_kind]);

    const bool rate = p->stat == kRate;
    int w8 = 0;
    widen(&w8, resource(rate ? txt_paf : txt_parf).length);
    widen(&w8, resource(rate ? txt_eaf : txt_earf).length);
    // Only the width is set for this label, as the longer of the population and exposed AF texts
    // for the statistic.
    p->label[kLabelAfParameter].len = int16_t(w8);
    int w9 = p->label[kLabelClType].len;
    widen(&w9, resource(txt_cl_log_paf).length);
    p->label[kLabelAfType].len = int16_t(w9);

    // These widths are references to fields and are only widened, so they start from the zero left
    // by rat_parse. The reference data set and group rows count only when present.
    int& lw = p->label_width;
    widen(&lw, resource(txt_info_data_set).length);
    if (p->refdata != nullptr) widen(&lw, resource(txt_info_reference_data_set).length);
    if (p->ngroup > 0) widen(&lw, resource(txt_info_group_variable).length);
    widen(&lw, resource(txt_info_statistic).length);
    widen(&lw, resource(txt_info_method).length);
    widen(&lw, resource(txt_info_strata_count).length);
    if (rate) widen(&lw, resource(txt_rate_multiplier).length);
    widen(&lw, resource(txt_statistic).length);

    int& vw = p->value_width;
    widen(&vw, p->data_info.name_length);
    if (p->refdata != nullptr) widen(&vw, p->ref_info.name_length);
    if (p->ngroup > 0) widen(&vw, p->group_name.len);
    widen(&vw, resource(rate ? txt_rate : txt_risk).length);
    widen(&vw, resource(method_text).length);
}

void sratini(RatState* p) {
    // The parse must come first, because rat_parse clears the whole state.
    rat_parse(p);
    rat_setup_start(p, current_proc_block());
    rat_options(p);
    rat_output_manager(p);
    // rat_plots reads graphics_on, so this must sit between creating the output manager and
    // setting up the plots.
    p->graphics_on = rat_graphics_enabled(p);
    rat_plots(p);
    rat_multiplier(p);
    rat_data_sets(p);
    rat_bind_group(p);
    rat_bind_strata_names(p);
    RatPop1(p);
    // This matches rat_data_sets, which requires reference data only for these two methods.
    if (p->method == kDirect || p->method == kIndirect) rat_bind_reference(p);
    rat_strata_heading(p);
    // Runs last because it reads data_info, ref_info, ngroup and group_name, which the earlier
    // steps set.
    rat_labels(p);
}
