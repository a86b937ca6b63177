// Variable binding: ties the variables the statements name to fields of the
// procedure state, which the host fills for every row it hands over; checks
// which combinations of given variables each method accepts.
#include <cmath>
#include <cstring>

#include "velmora/host/services.h"
#include "velmora/module/driver.h"
#include "velmora/module/state.h"
#include "velmora/syntax/grammar_names.h"
#include "velmora/syntax/messages.h"
#include "velmora/syntax/options.h"
#include "velmora/syntax/zgetnmr.h"
#include "velmora/text/text.h"

namespace {

// Every accessor here reads p->parse->slots[s] with no bounds check, so s must be a valid slot
// index of the parsed statement.
bool given(const RatState* p, int s) { return p->parse->slots[s].present != 0; }
const KivSlot& slot(const RatState* p, int s) { return p->parse->slots[s]; }
// Count of a variable list slot; 0 when the option did not appear.
int list_count(const RatState* p, int s) {
    const KivSlot& v = slot(p, s);
    // A slot counts only when it is present, has a list address and a positive count. A present
    // option with an empty list gives 0, and every caller then skips it.
    return v.present && v.address != nullptr && v.count > 0 ? v.count : 0;
}
// Reads the slot's address as an array of int32 variable numbers. This is meaningful only after
// list_count has returned a positive count.
const int32_t* list_of(const RatState* p, int s) { return static_cast<const int32_t*>(slot(p, s).address); }

KivVarDesc describe(void* data, int number) {
    KivVarDesc d;
    // Zero-fills the descriptor first, so any field xvname leaves unset reads as zero rather than
    // as stack contents.
    std::memset(&d, 0, sizeof d);
    xvname(data, number, &d);
    return d;
}

void copy_name(RatName& to, const KivVarDesc& d) {
    // Blank-fills the whole buffer and copies at most 32 bytes of the name. A 40-byte name keeps
    // its first 32 bytes with len 32, and a non-positive length gives an empty, all-blank name.
    std::memset(to.text, ' ', sizeof to.text);
    const int n = d.name_length < 32 ? d.name_length : 32;
    std::memcpy(to.text, d.name, size_t(n > 0 ? n : 0));
    to.len = int16_t(n > 0 ? n : 0);
}
void copy_label(RatLongText& to, const KivVarDesc& d) {
    std::memset(to.text, ' ', sizeof to.text);
    // Same padding and truncation as copy_name, but capped at kKivLabelSize bytes.
    const int n = d.label_length < kKivLabelSize ? d.label_length : kKivLabelSize;
    std::memcpy(to.text, d.label, size_t(n > 0 ? n : 0));
    to.len = int16_t(n > 0 ? n : 0);
}

// Width of a variable's formatted value: the format's, else its length
// (character) or 16 (numeric).
int formatted_width(const KivVarDesc& d) {
    // A format counts as present when either has_format byte is non-zero. Otherwise an 8-byte
    // character variable gives 8 and any numeric variable gives 16.
    if (d.has_format[0] != 0 || d.has_format[1] != 0) return d.format_width;
    return d.type == 2 ? d.char_length : 16;
}

void bind(void* binding, int number, void* destination, int length, int mode) {
    // xvgetd returns no value to the caller, and any non-zero status ends the run through
    // kiv_exit(kExitBinding). Callers therefore treat every bind as done.
    if (xvgetd(binding, number, 0, destination, length, mode, 0, 0) != 0) kiv_exit(kExitBinding);
}

// A multiplier option: its value truncated, which must be a power of ten.
double multiplier(const RatState* p, int s, int* digits) {
    // The option value is truncated before the power-of-ten test, so 1000.7 is taken as 1000.
    // rat_power_of_ten also stores the value's digits count.
    const double m = std::trunc(slot(p, s).number);
    if (!rat_power_of_ten(m, digits)) rat_fatal(kExitOption, msg_mult_not_power_of_ten);
    return m;
}

// Availability: all three when exactly two are given, else the given ones.
void availability(const int given[3], int* nvars, int* has_rate, int* has_events, int* has_time) {
    *nvars = (given[0] > 0) + (given[1] > 0) + (given[2] > 0);
    // With exactly two of the three given, the third can be derived, so all three flags are set.
    // Example: rate and time given gives nvars 2 and has_events 1. With one or three given, the
    // flags only mirror what was given. nvars always counts the variables given, not the flags.
    const bool all = *nvars == 2;
    *has_rate = all || given[0] > 0;
    *has_events = all || given[1] > 0;
    *has_time = all || given[2] > 0;
}

// REFERENCE RATE=/RISK=, EVENT=, TOTAL=: the first name of the slot's name
// list, found in REFDATA=, numeric.
void reference_variable(RatState* p, int s, int k, const char* option) {
    const char* name = nullptr;
    int length = 0;
    // Returns without storing anything when the slot's name list yields no first name.
    if (zgetnmr(slot(p, s).address, 0, &name, &length) != 0 || name == nullptr) return;
    RatName& to = p->ref_names[k];
    std::memset(to.text, ' ', sizeof to.text);
    to.len = int16_t(length < 32 ? length : 32);
    std::memcpy(to.text, name, size_t(to.len));
    int number = 0;
    // number stays 0 when the name is not in REFDATA=, and that case is fatal.
    xvfind(p->refdata, name, length, &number, 0);
    if (number == 0) rat_fatal(kExitData, msg_reference_variable_not_found, KivText(name, length));
    p->ref_varnum[k] = number;
    // Stores the slot's count, or 1 when the count is not positive, so a found variable is always
    // flagged as given.
    p->ref_given[k] = slot(p, s).count > 0 ? slot(p, s).count : 1;
    if (describe(p->refdata, number).type != 1) rat_fatal(kExitOption, msg_reference_variable_not_numeric, option);
}

// Widens STRATA variable k's key widths to those of the same variable in
// REFDATA=, when there is one (its absence is reported with the reference
// binding). A numeric reference variable read as text for a character study
// variable gives the text of its field: kNumberText bytes hold any number.
void widen_by_reference(RatState* p, int k) {
    constexpr int kNumberText = 32;
    // Only the direct and indirect methods read reference rows into the strata key buffers.
    // Without REFDATA= there is nothing to widen.
    if (p->refdata == nullptr || (p->method != kDirect && p->method != kIndirect)) return;
    const RatName& name = p->strata_names[k];
    int number = 0;
    xvfind(p->refdata, name.text, name.len, &number, 0);
    if (number == 0) return;
    const KivVarDesc r = describe(p->refdata, number);
    p->fmt_width[k] = max(p->fmt_width[k], formatted_width(r));
    // Only character study variables have a raw text slice to widen. Numeric ones keep char_len 0
    // and are read through the numeric key.
    if (p->strata_type[k] == 2) p->char_len[k] = max(p->char_len[k], r.type == 2 ? r.char_length : kNumberText);
}

}  // namespace

void rat_bind_group(RatState* p) {
    const int count = list_count(p, kSlotGroup);
    if (count > 0) {
        if (p->method == kIndirect) rat_fatal(kExitOption, msg_indirect_takes_no_group);
        p->ngroup = count;
        // Points at the parse slot's own list with no copy, so group_list stays valid only as long
        // as the parse storage does.
        p->group_list = const_cast<int32_t*>(list_of(p, kSlotGroup));
        p->pop_max_index = 2;
        xffile(p->data, 70, p->group_list, count);
        const KivVarDesc d = describe(p->data, p->group_list[0]);
        copy_name(p->group_name, d);
        copy_label(p->group_label, d);
        return;
    }
    // Reached only without GROUP: MH requires it, and EFFECT and PLOTS=EFFECT are warned about and
    // then cleared.
    if (p->method == kMh) rat_fatal(kExitOption, msg_mh_needs_group);
    if (p->effect) rat_warn(p, msg_option_needs_group, "EFFECT");
    if (p->plot_effect) rat_warn(p, msg_option_needs_group, "PLOTS=EFFECT");
    p->effect = 0;
    p->plot_effect = 0;
}

void rat_bind_strata_names(RatState* p) {
    const int count = list_count(p, kSlotStrata);
    if (count == 0) return;
    // The check runs before any strata_names[k] is written, so the loop below stays within that
    // array.
    if (count > kMaxStrata) rat_fatal(kExitOption, msg_too_many_strata_variables, KivText("64", 2));
    p->nstrata = count;
    p->strata_list = const_cast<int32_t*>(list_of(p, kSlotStrata));
    p->strata_order = kOrderInternal;
    if (given(p, kSlotStrataOrder)) {
        const int order = int(slot(p, kSlotStrataOrder).number);
        // An order value outside the range kOrderData to kOrderInternal is silently ignored,
        // leaving internal order.
        if (order >= kOrderData && order <= kOrderInternal) p->strata_order = order;
    }
    if (p->strata_order == kOrderData) {
        // The level lists exist only for data order: count pointers of 8 bytes each, plus count
        // integers of p->int_size bytes each.
        p->level_list = static_cast<RatLevel**>(rat_alloc(p, int64_t(count) * 8));
        p->level_count = static_cast<int*>(rat_alloc(p, int64_t(count) * p->int_size));
    }
    p->strata_labels = static_cast<RatLongText*>(rat_alloc(p, int64_t(count) * sizeof(RatLongText)));
    for (int k = 0; k < count; ++k) {
        const KivVarDesc d = describe(p->data, p->strata_list[k]);
        copy_name(p->strata_names[k], d);
        copy_label(p->strata_labels[k], d);
    }
}

// Relies on rat_bind_group and rat_bind_strata_names having set ngroup, group_list, nstrata,
// strata_list and strata_names, and on p->refdata being set for widen_by_reference.
// rat_bind_reference then uses the key buffers and offsets built here, so it must run afterwards.
void RatPop1(RatState* p) {
    // Multiplier of the study's RATE= values.
    p->pop_mult_active = int(p->mult);
    // Without MULT=, the study multiplier keeps the statement-level values. MULT= is honoured only
    // for the rate statistic; for risk it is only reported.
    p->pop_mult = p->mult_d;
    if (given(p, kSlotPopMult)) {
        if (p->stat == kRate) p->pop_mult = multiplier(p, kSlotPopMult, &p->pop_mult_active);
        else msg_option_not_for_stat("MULT=", "RISK");
    }

    // RATE= or RISK=, EVENT=, TOTAL=.
    struct Option {
        int slot, k;
        const char* name;
        int stat;
    };
    // k is the index into pop_given and pop_varnum: 0 for RATE=/RISK=, 1 for EVENT=, 2 for TOTAL=.
    // stat 0 marks an option valid for either statistic.
    static const Option kOptions[] = {{kSlotPopRate, 0, "RATE=", kRate}, {kSlotPopRisk, 0, "RISK=", kRisk},
                                      {kSlotPopEvent, 1, "EVENT=", 0}, {kSlotPopTotal, 2, "TOTAL=", 0}};
    for (const Option& o : kOptions) {
        const int count = list_count(p, o.slot);
        if (count == 0) continue;
        // An option that does not match the statistic is reported and skipped, so it counts as not
        // given in the availability below.
        if (o.stat != 0 && o.stat != p->stat) {
            msg_option_not_for_stat(o.name, p->stat == kRisk ? "RISK" : "RATE");
            continue;
        }
        p->pop_given[o.k] = count;
        // Only the first variable of each list is used.
        p->pop_varnum[o.k] = list_of(p, o.slot)[0];
        copy_name(p->pop_names[o.k], describe(p->data, p->pop_varnum[o.k]));
    }

    availability(p->pop_given, &p->pop_nvars, &p->has_rate, &p->has_events, &p->has_time);
    // Direct and MH need a rate variable, given or derivable from the other two. Indirect needs
    // the time or count variable.
    if (!p->has_rate && (p->method == kDirect || p->method == kMh)) rat_fatal(kExitOption, msg_population_rate_required);
    if (!p->has_time && p->method == kIndirect)
        rat_fatal(kExitOption, p->stat == kRate ? msg_population_time_required : msg_population_count_required);

    p->popevent_value = given(p, kSlotPopevent) ? slot(p, kSlotPopevent).number : kMissing;

    // Without events, indirect SMR survives only when a POPEVENT= number was given. AF, strata SMR
    // and the SMR plot are always switched off with a warning.
    if (!p->has_events) {
        if (p->method == kIndirect && is_missing(p->popevent_value)) {
            rat_warn(p, msg_smr_needs_events);
            p->show_smr = 0;
        }
        if (p->show_af) {
            rat_warn(p, msg_af_needs_events);
            p->show_af = 0;
        }
        if (p->show_strata_smr) {
            rat_warn(p, msg_strata_option_needs_events, "SMR");
            p->show_strata_smr = 0;
        }
        if (p->plot_smr) {
            rat_warn(p, msg_option_needs_events, "PLOTS=SMR");
            p->plot_smr = 0;
        }
    }
    if (p->pop_nvars < 2) {
        // Confidence limits need at least two population variables, so both their plot and their
        // statistics request are cleared.
        p->plot_cl = 0;
        p->stats_cl_req = 0;
    }

    // GROUP: ordering, type, widths and value buffers.
    if (p->ngroup > 0) {
        p->group_order = kOrderInternal;
        if (given(p, kSlotGroupOrder)) {
            const int order = int(slot(p, kSlotGroupOrder).number);
            // Same rule as STRATA order: out-of-range values leave internal order.
            if (order >= kOrderData && order <= kOrderInternal) p->group_order = order;
        }
        xffile(p->data, 70, p->group_list, p->ngroup);
        const KivVarDesc d = describe(p->data, p->group_list[0]);
        p->group_type = d.type == 2 ? 2 : 1;
        p->group_fmt_width = formatted_width(d);
        p->group_char_len = d.type == 2 ? d.char_length : 0;
        const int fw = p->group_fmt_width, cw = p->group_char_len;
        // Each buffer gets at least 1 byte, so a zero width still allocates. The pop_ buffers hold
        // three values of the group's width.
        p->cur_group_fmt = static_cast<char*>(rat_alloc(p, fw > 0 ? fw : 1));
        p->pop_fmt = static_cast<char*>(rat_alloc(p, 3 * int64_t(fw > 0 ? fw : 1)));
        p->cur_group_char = static_cast<char*>(rat_alloc(p, cw > 0 ? cw : 1));
        p->pop_char = static_cast<char*>(rat_alloc(p, 3 * int64_t(cw > 0 ? cw : 1)));
    }

    // STRATA: types, widths and the layout of the concatenated key buffers.
    // The reference rows are read into the same buffers, so each key is as
    // wide as the wider of the two data sets' values: a narrower buffer would
    // cut a longer reference value and file it under another stratum.
    if (p->nstrata > 0) {
        // The keys are laid end to end. Example: formatted widths 8 and 12 give fmt_offset 0 and 8
        // and fmt_total 20, and numeric strata add 0 to the character layout.
        xffile(p->data, 70, p->strata_list, p->nstrata);
        int fmt = 0, chr = 0;
        for (int k = 0; k < p->nstrata; ++k) {
            const KivVarDesc d = describe(p->data, p->strata_list[k]);
            p->strata_type[k] = d.type == 2 ? 2 : 1;
            p->fmt_width[k] = formatted_width(d);
            p->char_len[k] = d.type == 2 ? d.char_length : 0;
            widen_by_reference(p, k);
            p->fmt_offset[k] = fmt;
            fmt += p->fmt_width[k];
            p->char_offset[k] = chr;
            chr += p->char_len[k];
        }
        p->fmt_total = fmt;
        p->char_total = chr;
        // One double per stratum, indexed by k, which holds numeric key values.
        p->cur_num_key = static_cast<double*>(rat_alloc(p, int64_t(p->nstrata) * 8));
        p->cur_fmt_key = static_cast<char*>(rat_alloc(p, fmt > 0 ? fmt : 1));
        p->cur_char_key = static_cast<char*>(rat_alloc(p, chr > 0 ? chr : 1));
    }

    // The study binding.
    p->row_events = p->row_time = p->row_rate = kMissing;
    xvsele(p->data);
    // Capacity is one binding per population variable given, plus two per group and per stratum
    // variable: formatted text, then raw text or number. This matches the bind calls below.
    if (xvgeti(p->data, p->pop_nvars + 2 * p->ngroup + 2 * p->nstrata, &p->pop_binding) != 0)
        kiv_exit(kExitBinding);
    // Each field was reset to kMissing above; a variable that is not given is never bound and
    // leaves its field at kMissing.
    if (p->pop_given[0]) bind(p->pop_binding, p->pop_varnum[0], &p->row_rate, p->dbl_size, kBindNumeric);
    if (p->pop_given[1]) bind(p->pop_binding, p->pop_varnum[1], &p->row_events, p->dbl_size, kBindNumeric);
    if (p->pop_given[2]) bind(p->pop_binding, p->pop_varnum[2], &p->row_time, p->dbl_size, kBindNumeric);
    if (p->ngroup > 0) {
        const int v = p->group_list[0];
        bind(p->pop_binding, v, p->cur_group_fmt, p->group_fmt_width, kBindFormatted);
        if (p->group_type == 2) bind(p->pop_binding, v, p->cur_group_char, p->group_char_len, kBindRaw);
        else bind(p->pop_binding, v, &p->cur_group_num, p->dbl_size, kBindNumeric);
    }
    for (int k = 0; k < p->nstrata; ++k) {
        const int v = p->strata_list[k];
        // Every stratum writes into its own slice of the shared key buffers, at the offsets
        // computed above.
        bind(p->pop_binding, v, p->cur_fmt_key + p->fmt_offset[k], p->fmt_width[k], kBindFormatted);
        if (p->strata_type[k] == 2)
            bind(p->pop_binding, v, p->cur_char_key + p->char_offset[k], p->char_len[k], kBindRaw);
        else
            bind(p->pop_binding, v, &p->cur_num_key[k], p->dbl_size, kBindNumeric);
    }
    xvgete(p->pop_binding);
}

void rat_bind_reference(RatState* p) {
    // The reference population's label.
    std::memset(p->ref_label.text, ' ', sizeof p->ref_label.text);
    // The label is formatted into a blank-filled buffer and then copied to the two other label
    // fields.
    p->ref_label.len = int16_t(txt_reference_population.format(p->ref_label.text, kKivLabelSize));
    p->ref_label_text = p->ref_label;
    p->pop_label[kPopReference] = p->ref_label;
    int nvars = 0;
    xvallvr(p->refdata, &nvars);

    // Multiplier of the reference RATE= values.
    p->ref_mult_active = int(p->mult);
    p->ref_mult = p->mult_d;
    if (given(p, kSlotRefMult)) {
        if (p->stat == kRate) {
            const double m = std::trunc(slot(p, kSlotRefMult).number);
            int digits = 0;
            // MULT=1 leaves the rates as they are; MULT=0 or below is refused.
            if (m != 1 && !rat_power_of_ten(m, &digits)) rat_fatal(kExitOption, msg_mult_not_power_of_ten);
            p->ref_mult = m;
            // Active digits are replaced only above 1, so MULT=1 keeps int(p->mult) while ref_mult
            // becomes 1.
            if (m > 1) p->ref_mult_active = digits;
        } else {
            msg_option_not_for_stat("RATEMULT=", "RISK");
        }
    }

    // RATE= or RISK=, EVENT=, TOTAL= of the REFERENCE statement.
    if (given(p, kSlotRefRate)) {
        // RATE= and RISK= both fill reference index 0, each only when it matches the statistic.
        if (p->stat == kRate) reference_variable(p, kSlotRefRate, 0, "RATE=");
        else msg_option_not_for_stat("RATE=", "RISK");
    }
    if (given(p, kSlotRefRisk)) {
        if (p->stat == kRisk) reference_variable(p, kSlotRefRisk, 0, "RISK=");
        else msg_option_not_for_stat("RISK=", "RATE");
    }
    if (given(p, kSlotRefEvent)) reference_variable(p, kSlotRefEvent, 1, "EVENT=");
    if (given(p, kSlotRefTotal)) reference_variable(p, kSlotRefTotal, 2, "TOTAL=");
    availability(p->ref_given, &p->ref_nvars, &p->ref_has_rate, &p->ref_has_events, &p->ref_has_time);

    // Reference values given as numbers.
    p->refevent_value = p->reftotal_value = p->refrate_value = kMissing;
    if (given(p, kSlotRefevent)) p->refevent_value = slot(p, kSlotRefevent).number;
    if (given(p, kSlotReftotal)) p->reftotal_value = slot(p, kSlotReftotal).number;
    if (given(p, kSlotRefrate)) {
        if (p->stat == kRate) {
            // REFRATE= is divided by the statement multiplier, or by a truncated REFRATEMULT=.
            // Example: REFRATE=250 with REFRATEMULT=1000 stores 0.25.
            double divisor = p->mult_d;
            if (given(p, kSlotRefrateMult)) {
                divisor = std::trunc(slot(p, kSlotRefrateMult).number);
                int digits = 0;
                if (divisor != 1 && !rat_power_of_ten(divisor, &digits)) rat_fatal(kExitOption, msg_mult_not_power_of_ten);
            }
            p->refrate_value = slot(p, kSlotRefrate).number / divisor;
        } else {
            msg_option_not_for_stat("REFRATE=", "RISK");
        }
    }
    if (given(p, kSlotRefrisk)) {
        if (p->stat == kRisk) p->refrate_value = slot(p, kSlotRefrisk).number;
        else msg_option_not_for_stat("REFRISK=", "RATE");
    }
    // An explicit rate wins. Otherwise a rate is derived from positive-total numbers: 30 events
    // over a total of 12000 gives 0.0025.
    if (!is_missing(p->refevent_value) && !is_missing(p->reftotal_value) && p->reftotal_value > 0 &&
        is_missing(p->refrate_value))
        p->refrate_value = p->refevent_value / p->reftotal_value;

    // These checks look only at REFDATA= variables, so numeric REFRATE= or REFTOTAL= values do not
    // satisfy them.
    if (!p->ref_has_rate && p->method == kIndirect) rat_fatal(kExitOption, msg_reference_rate_required);
    if (!p->ref_has_time && p->method == kDirect)
        rat_fatal(kExitOption, p->stat == kRate ? msg_reference_time_required : msg_reference_count_required);

    // The STRATA variables in REFDATA=.
    if (p->nstrata > 0) {
        p->ref_strata_list = static_cast<int32_t*>(rat_alloc(p, int64_t(p->nstrata) * p->int_size));
        for (int k = 0; k < p->nstrata; ++k) {
            const RatName& name = p->strata_names[k];
            int number = 0;
            xvfind(p->refdata, name.text, name.len, &number, 0);
            // Every study stratum variable must exist by name in REFDATA=; a missing one is fatal.
            if (number == 0) rat_fatal(kExitData, msg_strata_variable_not_found, KivText(name.text, name.len), "REFDATA=");
            p->ref_strata_list[k] = number;
        }
    }
    xvsele(p->refdata);
    xffile(p->refdata, 70, p->ref_strata_list, p->nstrata);

    int32_t status = 0;
    xoinfo(p->refdata, kInfoStatus, &status);
    // The masked status must equal 1; otherwise the run ends with the unmasked status as exit
    // code.
    if ((uint32_t(status) & 0x803FFFFFu) != 1) kiv_exit(status);
    if (xbylist(p->data, p->refdata) == 1) rat_fatal(kExitData, msg_refdata_by_partial);

    // The reference binding: strata into the study's current-row buffers.
    p->ref_row_events = p->ref_row_time = p->ref_row_rate = kMissing;
    // No group bindings here: capacity is the reference variables given plus two per stratum.
    if (xvgeti(p->refdata, p->ref_nvars + 2 * p->nstrata, &p->ref_binding) != 0) kiv_exit(kExitBinding);
    for (int k = 0; k < p->nstrata; ++k) {
        const int v = p->ref_strata_list[k];
        // Reference rows write their keys into the study's current-row buffers at the same offsets
        // and widths. This is why RatPop1 widened those slices to fit reference values.
        bind(p->ref_binding, v, p->cur_fmt_key + p->fmt_offset[k], p->fmt_width[k], kBindFormatted);
        if (p->strata_type[k] == 2)
            bind(p->ref_binding, v, p->cur_char_key + p->char_offset[k], p->char_len[k], kBindRaw);
        else
            bind(p->ref_binding, v, &p->cur_num_key[k], p->dbl_size, kBindNumeric);
    }
    // Reference values go into separate ref_row_ fields, which stay kMissing for any variable not
    // given.
    if (p->ref_given[0]) bind(p->ref_binding, p->ref_varnum[0], &p->ref_row_rate, p->dbl_size, kBindNumeric);
    if (p->ref_given[1]) bind(p->ref_binding, p->ref_varnum[1], &p->ref_row_events, p->dbl_size, kBindNumeric);
    if (p->ref_given[2]) bind(p->ref_binding, p->ref_varnum[2], &p->ref_row_time, p->dbl_size, kBindNumeric);
    xvgete(p->ref_binding);
}
