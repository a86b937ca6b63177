// sratcmh: the variance of the log Mantel-Haenszel ratio of two study
// populations and, when asked for, the attributable fractions of the exposed one.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "velmora/estimate/estimate.h"
#include "velmora/host/messages.h"
#include "velmora/host/services.h"
#include "velmora/module/stages.h"
#include "velmora/probability/probability.h"
#include "velmora/text/text.h"

namespace {

constexpr double kRatioNotAboveOne = 1.000000000000011;

// Population i's formatted GROUP value, left-justified, into out (blank-padded
// to the formatted width); returns its length without trailing blanks.
int RatPopValue(const RatState* p, int i, std::vector<char>& out) {
    const int width = std::max(p->group_fmt_width, 0);
    out.assign(size_t(width), ' ');
    if (p->pop_fmt != nullptr && width > 0)
        std::memcpy(out.data(), p->pop_fmt + size_t(i) * size_t(width), size_t(width));
    int trimmed = 0;
    if (width > 0) wzstjls(out.data(), width, 'L', &trimmed, nullptr);
    return width > 0 ? wzstrip(out.data(), width) : 0;
}

void RatClearFractions(RatState* p) {
    p->af = p->paf = kMissing;
    p->af_normal_lcl = p->af_normal_ucl = p->af_lognormal_lcl = p->af_lognormal_ucl = kMissing;
    p->af_poisson_lcl = p->af_poisson_ucl = kMissing;
    p->paf_lcl = p->paf_ucl = kMissing;
}

// Which population is the exposed one: the one whose formatted value equals the
// EXPOSED= text, else population 1. An EXPOSED= text that matches neither
// population ends the step.
int RatExposed(RatState* p) {
    std::vector<char> value;
    if (!p->af_exposed_given) {
        const int n = std::min(RatPopValue(p, 0, value), kKivLabelSize);
        std::memset(p->af_exposed.text, ' ', sizeof p->af_exposed.text);
        std::memcpy(p->af_exposed.text, value.data(), size_t(n));
        p->af_exposed.len = int16_t(n);
        return 0;
    }
    const int given = wzstrip(p->af_exposed.text, std::clamp<int>(p->af_exposed.len, 0, kKivLabelSize));
    for (int i = 0; i < 2; ++i) {
        const int n = RatPopValue(p, i, value);
        if (n == given && std::memcmp(value.data(), p->af_exposed.text, size_t(n)) == 0) return i;
    }
    msg_exposed_value_not_found(KivText(p->af_exposed.text, given), KivText(p->group_name.text, p->group_name.len));
    kiv_exit(kExitData);
}

// Warns that the ratio of the exposed population is not above 1, naming both
// populations by their GROUP values.
void RatRatioWarning(RatState* p, int exposed) {
    const KivText g(p->group_name.text, p->group_name.len);
    if (p->group_type != 2) {
        msg_mh_ratio_not_above_one(g, g, p->pop_num[exposed], p->pop_num[1 - exposed]);
    } else {
        const int width = std::max(p->group_char_len, 0);
        const char* c1 = p->pop_char;
        const char* c2 = p->pop_char + width;
        msg_mh_ratio_not_above_one_formatted(g, KivText(c1, wzstrip(c1, width)), g, KivText(c2, wzstrip(c2, width)));
    }
    rat_raise(p, kExitWarning);
}

}  // namespace

// Variance of ln(MH ratio): Greenland and Robins (1985), "Estimation of a common
// effect parameter from sparse follow-up data", Biometrics 41:55-68.
int sratcmh(RatState* p) {
    const bool risk = p->stat == kRisk;
    p->mh_log_ratio_var = kMissing;
    p->exposed_index = 0;

    double a = 0, rs = 0, ss = 0;
    for (RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
        const double w = s->weight;
        const RatPopStats& b1 = s->pop[0];
        const RatPopStats& b2 = s->pop[1];
        if (is_missing(w)) continue;
        const double n = b1.time + b2.time, d = b1.events + b2.events;
        if (!is_missing(n) && !is_missing(d) && n > 0) {
            a += w * d / n;
            if (risk) a -= b1.events * b2.events / n;
        }
        if (!is_missing(b1.rate)) rs += w * b1.rate;
        if (!is_missing(b2.rate)) ss += w * b2.rate;
    }
    if (!(rs > 0) || !(ss > 0)) {
        if (p->show_af) RatClearFractions(p);
        return 0;
    }
    p->mh_log_ratio_var = a / (rs * ss);
    if (!p->show_af) return 0;

    const int e = RatExposed(p);
    const int u = 1 - e;
    p->exposed_index = e;
    RatClearFractions(p);

    const double re = p->std_result[e].std_rate, ru = p->std_result[u].std_rate;
    if (is_missing(re) || is_missing(ru) || !(re > 0) || !(ru > 0)) return 0;
    const double rr = re / ru;
    const double de = p->pop_events[e], du = p->pop_events[u];
    const RatZ z = RatQuantiles(p->alpha);
    const double var = p->mh_log_ratio_var;

    p->af = (rr - 1) / rr;
    const bool events = !is_missing(de) && !is_missing(du) && de + du > 0;
    if (events) p->paf = p->af * de / (de + du);
    if (var >= 0) {
        const double sd = std::sqrt(var);
        const double lo = std::exp(std::log(rr) + z.z1 * sd);
        const double hi = std::exp(std::log(rr) + z.z2 * sd);
        p->af_lognormal_lcl = 1 - 1 / lo;
        p->af_lognormal_ucl = 1 - 1 / hi;
    }
    if (rr <= kRatioNotAboveOne) {
        RatRatioWarning(p, e);
        return 0;
    }
    // Delta-method limits of ln(1 - PAF); they need events in the exposed population.
    if (!events || !(de > 0) || !(var >= 0) || !(1 - p->paf > 0)) return 0;
    const double paf = p->paf;
    const double l0 = std::log(1 - paf);
    const double ratio = paf / (1 - paf);
    const double v = ratio * ratio *
                     (var / ((rr - 1) * (rr - 1)) + 2 / (de * (rr - 1)) + du / (de * (de + du)));
    if (!(v >= 0)) return 0;
    const double sd = std::sqrt(v);
    p->paf_lcl = 1 - std::exp(l0 + z.z2 * sd);
    p->paf_ucl = 1 - std::exp(l0 + z.z1 * sd);
    return 0;
}
