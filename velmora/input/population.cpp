// Reading the study populations of a BY group: sratbin finds the GROUP values
// and builds the population labels, sratin sums events and population-time
// per stratum and population into the stratum index.
#include <cstdint>
#include <cstring>

#include "velmora/host/services.h"
#include "velmora/input/input.h"
#include "velmora/input/strata_index.h"
#include "velmora/module/driver.h"
#include "velmora/module/stages.h"
#include "velmora/module/state.h"
#include "velmora/syntax/messages.h"
#include "velmora/text/text.h"

namespace {

bool group_missing(const RatState* p) {
    if (p->group_type == 2) return wzstrip(p->cur_group_char, p->group_char_len) == 0;
    return is_missing(p->cur_group_num);
}

// Compares the current row's GROUP value with population i by the ordering's
// own key: the formatted text for FORMATTED, the internal value otherwise.
[[gnu::always_inline]] inline int compare_group(const RatState* p, int i) {
    if (p->group_order == kOrderFormatted) {
        const int w = p->group_fmt_width;
        return rat_compare_bytes(p->cur_group_fmt, p->pop_fmt + i * w, w);
    }
    if (p->group_type == 2) {
        const int w = p->group_char_len;
        return rat_compare_bytes(p->cur_group_char, p->pop_char + i * w, w);
    }
    const double x = p->cur_group_num, y = p->pop_num[i];
    if (x == x && y == y) return (x > y) - (x < y);
    return wzbcoff(&p->cur_group_num, &p->pop_num[i], -2, 0);
}

// Stores the current row's GROUP value as population i, moving later ones up.
void insert_population(RatState* p, int i) {
    if (p->npop == 2) {
        rat_fatal(kExitData, p->method == kMh ? msg_mh_needs_two_populations : msg_too_many_populations);
    }
    const int fw = p->group_fmt_width, cw = p->group_char_len;
    for (int k = p->npop; k > i; --k) {
        p->pop_num[k] = p->pop_num[k - 1];
        std::memcpy(p->pop_fmt + k * fw, p->pop_fmt + (k - 1) * fw, size_t(fw));
        if (cw > 0) std::memcpy(p->pop_char + k * cw, p->pop_char + (k - 1) * cw, size_t(cw));
    }
    p->pop_num[i] = p->cur_group_num;
    std::memcpy(p->pop_fmt + i * fw, p->cur_group_fmt, size_t(fw));
    if (cw > 0) std::memcpy(p->pop_char + i * cw, p->cur_group_char, size_t(cw));
    ++p->npop;
}

// Appends text to a kKivLabelSize-character label; false (and nothing added) when it
// would not fit.
bool append(RatLongText& t, const char* s, int n) {
    if (t.len + n > int(sizeof t.text)) return false;
    std::memcpy(t.text + t.len, s, size_t(n));
    t.len = int16_t(t.len + n);
    return true;
}
// As append, but adds what fits.
void append_cut(RatLongText& t, const char* s, int n) {
    const int room = int(sizeof t.text) - t.len;
    append(t, s, n < room ? n : room);
}

void clear(RatLongText& t) {
    std::memset(t.text, ' ', sizeof t.text);
    t.len = 0;
}

// Name of the population value i without trailing blanks.
int value_length(const RatState* p, int i) {
    return wzstrip(p->pop_fmt + i * p->group_fmt_width, p->group_fmt_width);
}

int text_length(const RatTextOf<>& t) {
    const char* text = nullptr;
    return t.read(&text);
}

void set_label_length(RatLabel& l, int length) {
    if (length > kKivLabelSize) length = kKivLabelSize;
    if (l.text != nullptr) std::memset(l.text, ' ', kKivLabelSize);
    l.len = int16_t(length);
}

void build_labels(RatState* p) {
    // Name-and-value labels: GROUP name, "=", value.
    bool building = true;
    for (int i = 0; i < 2; ++i) clear(p->pop_namevalue[i]);
    for (int i = 0; i < p->npop && p->ngroup == 1 && building; ++i) {
        RatLongText& t = p->pop_namevalue[i];
        if (p->group_name.len >= kKivLabelSize) break;
        append(t, p->group_name.text, p->group_name.len);
        building = append(t, "=", 1) &&
                   append(t, p->pop_fmt + i * p->group_fmt_width, value_length(p, i));
    }

    // Display labels.
    clear(p->pop_label[kPopFirst]);
    clear(p->pop_label[kPopSecond]);
    if (p->npop == 1) {
        p->pop_label[kPopFirst].len = int16_t(txt_study_population.format(p->pop_label[kPopFirst].text, kKivLabelSize));
        p->pop_label_max = p->pop_label[kPopFirst].len;
    } else {
        p->pop_label_max = 0;
        for (int i = 0; i < 2; ++i) {
            RatLongText& t = p->pop_label[i];
            const char* value = p->pop_fmt + i * p->group_fmt_width;
            const int vlen = value_length(p, i);
            if (p->method == kDirect) {
                const char* text = nullptr;
                const int length = txt_study_population.read(&text);
                append_cut(t, text, length);
                append_cut(t, " (", 2);
            }
            append_cut(t, p->group_name.text, p->group_name.len);
            append_cut(t, "=", 1);
            append_cut(t, value, vlen);
            if (p->method == kDirect) append_cut(t, ")", 1);
            p->pop_fmt_len[i] = vlen;
            p->pop_label_max = max(p->pop_label_max, t.len);
        }
    }

    // Widths of the population columns.
    int w3 = p->npop == 2 ? p->group_fmt_width : p->pop_label[kPopFirst].len;
    if (p->method == kIndirect) w3 = max(w3, p->pop_label[kPopReference].len);
    set_label_length(p->label[kLabelPopulationColumn], w3);

    int w5 = p->pop_label_max;
    if (p->method == kIndirect) w5 = max(w5, text_length(txt_reference_population));
    set_label_length(p->label[kLabelPopulation], w5);

    if (p->method == kIndirect) {
        RatLabel& l6 = p->label[kLabelPopulation1];
        if (l6.text != nullptr) std::memcpy(l6.text, p->pop_label[kPopFirst].text, kKivLabelSize);
        l6.len = p->pop_label[kPopFirst].len;
    }

    int w7 = p->label[kLabelPopulation].len;
    if (p->method == kDirect) w7 = max(w7, text_length(txt_reference_population));
    set_label_length(p->label[kLabelDistPopulation], w7);
}

// The index of the current row's population, or -1 when it has none.
int population_of_row(const RatState* p) {
    if (p->npop == 1) return 0;
    for (int i = 0; i < p->npop; ++i)
        if (compare_group(p, i) == 0) return i;
    return -1;
}

void check_row(const RatState* p, double events, double time, double rate, const char* statement) {
    const char* rate_option = p->stat == kRisk ? "RISK=" : "RATE=";
    if (!is_missing(events) && events < 0) rat_fatal(kExitData, msg_negative_value, "EVENT=", statement);
    if (!is_missing(time) && time <= 0) rat_fatal(kExitData, msg_value_not_positive, "TOTAL=", statement);
    if (!is_missing(rate) && rate < 0) rat_fatal(kExitData, msg_negative_value, rate_option, statement);
    if (p->stat == kRisk) {
        if (!is_missing(events) && !is_missing(time) && events > time)
            rat_fatal(kExitData, msg_value_above_bound, "EVENT=", "TOTAL=", statement);
        if (!is_missing(rate) && rate > 1) rat_fatal(kExitData, msg_risk_above_one, "RISK=", statement);
    }
}

// Sets the per-row fields to missing before the host fills the bound ones:
// the same fields carry table values between BY groups.
void reset_row(RatState* p) { p->row_events = p->row_time = p->row_rate = kMissing; }

}  // namespace

// Checks shared with the reference reader.
void rat_check_row(const RatState* p, double events, double time, double rate, const char* statement) {
    check_row(p, events, time, rate, statement);
}

int sratbin(RatState* p) {
    if (p->ngroup == 0) {
        p->npop = 1;
        if (p->method == kMh) rat_fatal(kExitData, msg_mh_needs_two_populations);
    } else {
        p->npop = 0;
        reset_row(p);
        while (rat_next_row(p, p->data)) {
            if (group_missing(p)) continue;
            int i = 0;
            bool placed = false;
            for (; i < p->npop; ++i) {
                const int c = compare_group(p, i);
                if (c == 0) {
                    placed = true;
                    break;
                }
                if (c < 0 && p->group_order != kOrderData) break;
            }
            if (!placed) insert_population(p, i);
            reset_row(p);
        }
        xbyrwnd(p->data, 66);
        if (p->method == kMh && p->npop != 2) rat_fatal(kExitData, msg_mh_needs_two_populations);
        if (p->npop < 2) {
            msg_one_study_population();
            if (p->npop == 0) {
                // Every GROUP value is missing: one population with a blank value.
                p->npop = 1;
                p->pop_num[0] = kMissing;
                std::memset(p->pop_fmt, ' ', size_t(p->group_fmt_width));
                std::memset(p->pop_char, ' ', size_t(p->group_char_len));
            }
        }
    }
    build_labels(p);
    return 0;
}

// The default of the host option MAXSTRATA: the most strata of one BY group.
constexpr int64_t kDefaultMaxStrata = 1000000;

int sratin(RatState* p) {
    p->strata_index = nullptr;
    // Each stratum takes about 0.75 KiB: the limit bounds the index's memory.
    const int64_t max_strata = rat_limit_option("MAXSTRATA", kDefaultMaxStrata);
    int64_t strata = 0;
    // Which stratum followed which: rows often come in a repeating order of
    // strata, so the stratum after the last one is tried before the index.
    struct Hint {
        RatStratum* from;
        RatStratum* to;
    };
    constexpr int kHintBits = 10;  // 1024 hints: strata seldom share one
    constexpr size_t kHints = size_t(1) << kHintBits;
    Hint hints[kHints] = {};
    RatStratum* last = nullptr;
    // The current row's key as a stratum record's key (only its key fields are read).
    RatStratum probe;
    probe.num_key = p->cur_num_key;
    probe.fmt_key = p->cur_fmt_key;
    probe.char_key = p->cur_char_key;
    reset_row(p);
    while (rat_next_row(p, p->data)) {
        RatStratum* spare = rat_spare(p);
        const double events = p->row_events, time = p->row_time, rate = p->row_rate;
        reset_row(p);
        if (!p->strata_missing && rat_strata_missing(p)) continue;
        const int j = population_of_row(p);
        if (j < 0) continue;
        check_row(p, events, time, rate, "POPULATION");

        RatPopStats& b = spare->pop[j];
        spare->absent[j] = 0;
        b.events = events;
        b.time = time;
        b.rate = rate;
        if (!is_missing(rate) && p->pop_mult_active > 0) b.rate = rate / p->pop_mult;
        if (p->pop_nvars == 2) rat_complete_row(&b.events, &b.time, b.rate);

        RatStratum* s;
        if (p->nstrata == 0) {
            if (p->strata_index == nullptr) {
                p->strata_index = spare;
                p->spare = nullptr;
                continue;
            }
            s = p->strata_index;
        } else {
            if (p->strata_order == kOrderData) rat_number_levels(p, spare);
            // The row's key is looked up where the row put it; it is copied
            // into the spare record only when that becomes a new stratum.
            probe.level_no = spare->level_no;
            Hint* hint = nullptr;
            s = nullptr;
            if (last != nullptr) {
                // Records are a fixed size apart: a multiplicative hash spreads
                // their addresses over every slot (the low bits alone would meet
                // in a few).
                hint = &hints[(uint64_t(reinterpret_cast<uintptr_t>(last)) * 0x9E3779B97F4A7C15ull) >> (64 - kHintBits)];
                if (hint->from == last && rat_same_stratum(p, &probe, hint->to)) s = hint->to;
            }
            if (s == nullptr) {
                s = rat_find_stratum(p, p->strata_index, &probe);
                if (s == nullptr) {
                    rat_copy_key(p, spare);
                    s = static_cast<RatStratum*>(
                        ztrebdf(reinterpret_cast<void**>(&p->strata_index), spare, 0, 0, &cmpnode));
                }
                if (s == nullptr) kiv_exit(kExitFailed);   // inconsistent comparison: cannot happen with cmpnode
                if (hint != nullptr) *hint = {last, s};
            }
            last = s;
            if (s == spare) {
                if (++strata > max_strata) {
                    msg_too_many_strata(double(max_strata));
                    kiv_exit(kExitData);
                }
                rat_build_stratum_label(p);
                spare->key_label_len = p->stratum_label.len;
                std::memcpy(spare->key_label, p->stratum_label.text, sizeof spare->key_label);
                p->spare = nullptr;
                continue;
            }
        }
        RatPopStats& t = s->pop[j];
        rat_add(&t.events, b.events);
        rat_add(&t.time, b.time);
        if (is_missing(t.rate)) t.rate = b.rate;
        s->absent[j] = 0;
        rat_reset_spare(p, spare, j);
    }
    return 0;
}
