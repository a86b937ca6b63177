// Helpers shared by the table builders: the stratum and population columns,
// the current-row keys, the multiplier and confidence-limit headings, and the
// label records that character columns are bound to.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "velmora/host/services.h"
#include "velmora/output/tables.h"
#include "velmora/output/vek_calls.h"
#include "velmora/text/text.h"

namespace {
// Every label record's buffer holds at least this many bytes (option setup).
constexpr int kLabelMin = 32;

// The byte count that RatBlankLabel and RatSetLabelText act on: the record's length, but never
// below kLabelMin. A record of length 10 is treated as 32 bytes; one of length 40 as 40.
int label_bytes(const RatLabel& l) { return std::max<int>(kLabelMin, l.len); }
}  // namespace

double RatRoot(double v) {
    // A missing or negative variance gives kMissing rather than NaN. A variance of 0.04 gives 0.2,
    // and one of -0.01 gives missing.
    if (is_missing(v) || v < 0) return kMissing;
    return std::sqrt(v);
}

namespace {
KivLongText mult_text(const RatState* p) { return KivLongText(p->mult_text.text, p->mult_text.len); }

// The direction after the effect's name `head` of h characters (blank-padded).
int direction_text(const RatState* p, char* out, int size, const char* head, int h, bool ratio, int first) {
    const char* text[2];
    int len[2];
    for (int k = 0; k < 2; ++k) {
        // Slot 0 holds population `first` and slot 1 holds the other one. So first = 1 names
        // population 1 before population 0.
        const int j = k == 0 ? first : 1 - first;
        const RatLongText& nv = p->pop_namevalue[j];
        // A population's name-value text is used when it is non-empty. Otherwise the formatted
        // GROUP value is used, and otherwise an empty text.
        if (nv.len > 0) {
            text[k] = nv.text;
            len[k] = nv.len;
        } else if (p->pop_fmt != nullptr && p->group_fmt_width > 0) {
            // pop_fmt holds one group_fmt_width-byte entry per population. With width 8,
            // population 1 starts at byte 8.
            text[k] = p->pop_fmt + size_t(j) * size_t(p->group_fmt_width);
            len[k] = wzstrip(text[k], p->group_fmt_width);
        } else {
            text[k] = "";
            len[k] = 0;
        }
    }
    // A ratio reads as "first over other", and a difference reads as "first minus other".
    const RatTextOf<KivText, KivText, KivText>& direction = ratio ? txt_direction_ratio : txt_direction_difference;
    const int n = direction.format(out, size, KivText(head, wzstrip(head, h)), KivText(text[0], len[0]),
                                   KivText(text[1], len[1]));
    // The returned length is the formatted text's length as measured by wzstrip, not the raw count
    // that format returned.
    return wzstrip(out, n);
}
}  // namespace

void* RatMsgMult(const RatState* p, const RatTextOf<KivLongText>& text) { return text.handle(mult_text(p)); }

int RatDirectionText(const RatState* p, char* out, int size, const RatTextOf<>& name, bool ratio, int first) {
    char head[256];
    // The effect's name is formatted into a 256-byte buffer before the direction is appended.
    const int h = name.format(head, int(sizeof head));
    return direction_text(p, out, size, head, h, ratio, first);
}

void* RatDirectionOf(const RatState* p, const RatTextOf<>& name, bool ratio) {
    char text[800];
    // This form always puts population 0 first.
    const int n = RatDirectionText(p, text, int(sizeof text), name, ratio, 0);
    return vektxt(text, n);
}

void* RatDirectionOf(const RatState* p, const RatTextOf<KivLongText>& name, bool ratio) {
    char head[256];
    // The effect's name takes the rate multiplier as its argument, for example "Rate Difference
    // per 1000".
    const int h = name.format(head, int(sizeof head), mult_text(p));
    char text[800];
    const int n = direction_text(p, text, int(sizeof text), head, h, ratio, 0);
    return vektxt(text, n);
}

// The confidence level in percent. With alpha 0.05 the argument is 95.
void* RatMsgPercent(const RatState* p, const RatTextOf<KivNumber>& text) { return text.handle((1 - p->alpha) * 100); }

void* RatSpanCl(const RatState* p, int cl) {
    switch (cl) {
    case kClNormal: return RatMsgPercent(p, txt_cl_normal_percent);
    case kClLognormal: return RatMsgPercent(p, txt_cl_lognormal_percent);
    case kClPoisson: return RatMsgPercent(p, txt_cl_poisson_percent);
    // Both gamma limit kinds share one heading.
    case kClGammaConservative:
    case kClGamma: return RatMsgPercent(p, txt_cl_gamma_percent);
    // Callers test for null before setting a "_SpanCL_" dynamic.
    default: return nullptr;
    }
}

void RatAddMethod(RatState* p, void* data) {
    vek_add_char(data, "Method", p->label[kLabelMethod].text, p->label[kLabelMethod].len);
}

void RatAddMult(RatState* p, void* data) { vek_add_numeric(data, "RateMult", &p->mult_d); }

void RatAddPopulation(RatState* p, void* data) {
    void* name = vektxt(p->group_name.text, p->group_name.len);
    void* label = vektxt(p->group_name.text, p->group_name.len);
    // A character GROUP variable (type 2) binds to the current-row character buffer; any other
    // type binds to the numeric value. RatSetPopulation fills whichever one is used.
    if (p->group_type == 2)
        vek_add_template_char(data, name, label, p->cur_group_char, p->group_char_len, "Population");
    else
        vek_add_template_numeric(data, name, label, &p->cur_group_num, "Population");
}

void RatAddStrata(RatState* p, void* data, bool formatted) {
    const bool fmt = formatted && p->strata_order == kOrderFormatted;
    // Only as many strata columns are declared as kMaxStrata allows, even when nstrata is larger.
    for (int k = 0; k < p->nstrata && k < kMaxStrata; ++k) {
        const RatName& n = p->strata_names[k];
        void* name = vektxt(n.text, n.len);
        void* label = vektxt(n.text, n.len);
        // Each character column points at its offset inside one shared current-key buffer.
        // RatSetStratum refreshes that whole buffer for each row.
        if (fmt)
            vek_add_template_char(data, name, label, p->cur_fmt_key + p->fmt_offset[k], p->fmt_width[k],
                                  "Strata");
        else if (p->strata_type[k] == 2)
            vek_add_template_char(data, name, label, p->cur_char_key + p->char_offset[k], p->char_len[k],
                                  "Strata");
        else
            vek_add_template_numeric(data, name, label, p->cur_num_key + k, "Strata");
    }
}

void RatSetPopulation(RatState* p, int j) {
    if (p->group_type == 2) {
        if (p->cur_group_char != nullptr && p->pop_char != nullptr && p->group_char_len > 0)
            std::memcpy(p->cur_group_char, p->pop_char + size_t(j) * size_t(p->group_char_len),
                        size_t(p->group_char_len));
    } else {
        p->cur_group_num = p->pop_num[j];
    }
}

void RatSetStratum(RatState* p, const RatStratum* s) {
    p->row_index = s->index;
    // Each key group is copied only when its size is positive and both pointers are set. A skipped
    // group keeps the previous stratum's keys.
    if (p->nstrata > 0 && p->cur_num_key != nullptr && s->num_key != nullptr)
        std::memcpy(p->cur_num_key, s->num_key, size_t(p->nstrata) * sizeof(double));
    if (p->fmt_total > 0 && p->cur_fmt_key != nullptr && s->fmt_key != nullptr)
        std::memcpy(p->cur_fmt_key, s->fmt_key, size_t(p->fmt_total));
    if (p->char_total > 0 && p->cur_char_key != nullptr && s->char_key != nullptr)
        std::memcpy(p->cur_char_key, s->char_key, size_t(p->char_total));
}

void RatBlankLabel(RatLabel& label) {
    if (label.text != nullptr) std::memset(label.text, ' ', size_t(label_bytes(label)));
}

void RatSetLabelText(RatLabel& label, const RatTextOf<>& t) {
    if (label.text == nullptr) return;
    // Blanking first means a shorter text never shows leftovers of a longer one. "Lognormal" in a
    // 32-byte buffer leaves 23 trailing blanks.
    RatBlankLabel(label);
    const char* text = nullptr;
    const int length = t.read(&text);
    if (text == nullptr || length <= 0) return;
    // A text longer than the buffer is cut to label_bytes. An empty or unreadable text leaves the
    // buffer blank.
    std::memcpy(label.text, text, size_t(std::min(length, label_bytes(label))));
}
