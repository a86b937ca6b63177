// Stratum records, ORDER=DATA level numbering, stratum labels and the row
// cursor, shared by the study and the reference readers.
#include <cstddef>
#include <cstring>

#include "velmora/host/services.h"
#include "velmora/input/input.h"
#include "velmora/module/driver.h"
#include "velmora/module/state.h"
#include "velmora/syntax/messages.h"
#include "velmora/text/text.h"

namespace {

// Text of a level entry: at least 256 bytes, more for wider formatted values.
char* level_text(RatLevel* e) { return reinterpret_cast<char*>(e) + offsetof(RatLevel, text); }

// Puts every population statistic and the three reference fields to kMissing, and both absent
// flags to 1 under kDirect or 0 otherwise; both a new spare and a cleared one pass through here,
// so a reused record starts exactly like a fresh one.
void init_values(RatState* p, RatStratum* s) {
    for (RatPopStats& b : s->pop) {
        b.events = b.time = b.rate = b.expected = kMissing;
    }
    s->ref_events = s->weight = s->ref_rate = kMissing;
    const int absent = p->method == kDirect ? 1 : 0;
    s->absent[0] = s->absent[1] = absent;
}

}  // namespace

// Returns the single spare record held in p->spare and allocates one only when none is held. A
// caller that links the spare into the index sets p->spare to null so the next call allocates
// anew; otherwise rat_clear_stratum readies it for the next row.
RatStratum* rat_spare(RatState* p) {
    if (p->spare != nullptr) return p->spare;
    auto* s = static_cast<RatStratum*>(rat_alloc(p, sizeof(RatStratum)));
    // With no strata variables the key arrays still get one element, so the allocations are never
    // of size zero and the pointers are never null.
    const int n = p->nstrata > 0 ? p->nstrata : 1;
    s->level_no = static_cast<double*>(rat_alloc(p, int64_t(n) * 8));
    s->num_key = static_cast<double*>(rat_alloc(p, int64_t(n) * 8));
    s->fmt_key = static_cast<char*>(rat_alloc(p, p->fmt_total > 0 ? p->fmt_total : 1));
    s->char_key = static_cast<char*>(rat_alloc(p, p->char_total > 0 ? p->char_total : 1));
    init_values(p, s);
    p->spare = s;
    return s;
}

// Returns a used spare to the state rat_spare gives. Links and balance are zeroed so ztrebdf can
// insert it as a leaf, and pop is zero-filled before init_values sets its events, time, rate and
// expected to missing.
void rat_clear_stratum(RatState* p, RatStratum* s) {
    s->next = s->right = nullptr;
    s->balance = 0;
    std::memset(s->pop, 0, sizeof s->pop);
    s->ref_prop = 0;
    s->smr = s->smr_se = s->smr_lcl = s->smr_ucl = 0;
    s->index = 0;
    // With no strata variables the one-element placeholders from rat_spare are left as they are.
    if (p->nstrata > 0) {
        std::memset(s->level_no, 0, size_t(p->nstrata) * 8);
        std::memset(s->num_key, 0, size_t(p->nstrata) * 8);
        std::memset(s->fmt_key, 0, size_t(p->fmt_total));
        std::memset(s->char_key, 0, size_t(p->char_total));
    }
    s->key_label_len = 0;
    init_values(p, s);
}

// Only events, time, rate and the absent flag of population j are reset; expected and the other
// populations keep their values.
void rat_reset_spare(RatState* p, RatStratum* s, int j) {
    RatPopStats& b = s->pop[j];
    b.events = b.time = b.rate = kMissing;
    s->absent[j] = p->method == kDirect ? 1 : 0;
}

// A non-zero status from xybyget is reported through xofprc and ends the step with kExitData; a
// null row gives false and ends the caller's read loop.
bool rat_next_row(RatState*, void* data) {
    void* row = nullptr;
    const int status = xybyget(data, &row);
    if (status != 0) {
        xofprc(data, status, 1);
        kiv_exit(kExitData);
    }
    if (row == nullptr) return false;
    xyvget(data);
    return true;
}

// A character strata variable (type 2) counts as missing when wzstrip gives it length 0, and a
// numeric one when is_missing holds; the first missing variable decides.
bool rat_strata_missing(const RatState* p) {
    for (int k = 0; k < p->nstrata; ++k) {
        if (p->strata_type[k] == 2) {
            if (wzstrip(p->cur_char_key + p->char_offset[k], p->char_len[k]) == 0) return true;
        } else if (is_missing(p->cur_num_key[k])) {
            return true;
        }
    }
    return false;
}

// Numbers levels in order of first appearance: each strata variable keeps a linked list of its
// formatted values, and a new value takes ++level_count[k]. Formatted values B, A, B give the
// level numbers 1, 2, 1.
void rat_number_levels(RatState* p, RatStratum* s) {
    for (int k = 0; k < p->nstrata; ++k) {
        const char* value = p->cur_fmt_key + p->fmt_offset[k];
        const int width = p->fmt_width[k];
        RatLevel* last = nullptr;
        RatLevel* e = p->level_list[k];
        for (; e != nullptr; last = e, e = e->next)
            if (std::memcmp(level_text(e), value, size_t(width)) == 0) break;
        if (e == nullptr) {
            // The text space is padded with blanks to at least 256 bytes; a width of 300 gets 300.
            const int room = width > 256 ? width : 256;
            e = static_cast<RatLevel*>(rat_alloc(p, int64_t(offsetof(RatLevel, text)) + room));
            std::memset(level_text(e), ' ', size_t(room));
            std::memcpy(level_text(e), value, size_t(width));
            e->number = ++p->level_count[k];
            // New entries are appended at the tail, which keeps the list in order of first
            // appearance; last is null only when the list was empty.
            if (last == nullptr)
                p->level_list[k] = e;
            else
                last->next = e;
        }
        // The level is stored as a double so the ORDER=DATA branch of compare_strata can compare
        // it like a numeric key.
        s->level_no[k] = double(e->number);
    }
}

void rat_copy_key(const RatState* p, RatStratum* s) {
    std::memcpy(s->num_key, p->cur_num_key, size_t(p->nstrata) * 8);
    std::memcpy(s->fmt_key, p->cur_fmt_key, size_t(p->fmt_total));
    std::memcpy(s->char_key, p->cur_char_key, size_t(p->char_total));
}

// Builds "name=value" pairs separated by one blank, using wzstrip lengths of the formatted values.
// A name or value that would pass the capacity is dropped whole and the build stops there. AGE
// with 40-49 and SEX with F give "AGE=40-49 SEX=F", length 15.
void rat_build_stratum_label(RatState* p) {
    char* out = p->stratum_label.text;
    std::memset(out, ' ', sizeof p->stratum_label.text);
    const int cap = int(sizeof p->stratum_label.text);
    int n = 0;
    for (int k = 0; k < p->nstrata; ++k) {
        const RatName& name = p->strata_names[k];
        if (n + name.len > cap) break;
        std::memcpy(out + n, name.text, size_t(name.len));
        n += name.len;
        if (n >= cap) break;
        out[n++] = '=';
        const char* value = p->cur_fmt_key + p->fmt_offset[k];
        const int vlen = wzstrip(value, p->fmt_width[k]);
        if (n + vlen > cap) break;
        std::memcpy(out + n, value, size_t(vlen));
        n += vlen;
        if (k + 1 < p->nstrata) {
            if (n >= cap) break;
            out[n++] = ' ';
        }
    }
    p->stratum_label.len = int16_t(n);
}

// Events become time × rate when time > 0 and rate >= 0, and time becomes events / rate when
// events >= 0 and rate > 0. Time 2000 with rate 0.003 gives 6 events. When events and time are
// both missing, nothing changes.
void rat_complete_row(double* events, double* time, double rate) {
    if (is_missing(*events) && !is_missing(*time) && !is_missing(rate) && *time > 0 && rate >= 0)
        *events = *time * rate;
    if (is_missing(*time) && !is_missing(*events) && !is_missing(rate) && *events >= 0 && rate > 0)
        *time = *events / rate;
}

// Missing values are skipped, and a missing sum takes the first value that is present, so the sum
// stays missing only while every value added is missing.
void rat_add(double* sum, double value) {
    if (is_missing(value)) return;
    *sum = is_missing(*sum) ? value : *sum + value;
}
