// sratcis: indirect standardization of the one study population: the SMR with
// its tests and NORMAL, LOGNORMAL and exact POISSON limits, the indirectly
// standardized rate, and the attributable fractions.
#include <algorithm>
#include <cmath>

#include "velmora/estimate/estimate.h"
#include "velmora/host/messages.h"
#include "velmora/host/services.h"
#include "velmora/module/stages.h"
#include "velmora/probability/probability.h"

namespace {

// An SMR this close to 1 or below it counts as not above 1.
constexpr double kSmrNotAboveOne = 1.000000000000011;

// Two-sided p-value of a standard normal statistic.
double RatTwoSided(double z) {
    const double phi = zprbnrm(z);
    return 2 * std::min(phi, 1 - phi);
}

// Attributable fraction of a ratio limit: (L - 1)/L for L > 0, else missing.
double RatFraction(double limit) {
    return !is_missing(limit) && limit > 0 ? (limit - 1) / limit : kMissing;
}

// Two-sided exact Poisson p-value of observing o events when e are expected:
// twice the smaller tail, at most 1. Missing when a tail cannot be computed.
double RatExactP(double o, double e) {
    PoissonRequest r{};
    r.mode = 1;
    r.tolerance = 1e-05;
    r.mean = e;
    r.k = int64_t(std::floor(o));
    if (zpoiss(&r) != 0) return kMissing;
    const double lower = std::exp(r.log_cdf);   // P(X <= o)
    double p;
    if (o <= 0) {
        p = 2 * lower;
    } else {
        PoissonRequest u{};
        u.mode = 1;
        u.tolerance = 1e-05;
        u.mean = e;
        u.k = int64_t(std::floor(o - 1));
        if (zpoiss(&u) != 0) return kMissing;
        p = 2 * std::min(lower, std::exp(u.log_sdf));   // P(X > o - 1) = P(X >= o)
    }
    return std::min(1.0, p);
}

}  // namespace

int sratcis(RatState* p) {
    const RatZ z = RatQuantiles(p->alpha);
    const bool risk = p->stat == kRisk;
    const bool poisson_selected = p->cl_kind == kClPoisson;
    const double o = p->pop_events[0], e = p->pop_expected[0];
    const double r_ref = p->ref_crude, x = p->ref_events_total;
    const bool have_ref = !is_missing(r_ref);

    // ln SMR belongs to this BY group only: an earlier group's value must not show.
    p->log_smr = kMissing;
    p->smr_var = p->smr_se = p->smr_z = p->smr_z_p = kMissing;
    p->log_smr_se = p->log_smr_var = p->log_smr_z = p->log_smr_z_p = kMissing;
    p->smr_exact_p = kMissing;
    p->smr_normal_lcl = p->smr_normal_ucl = p->smr_lognormal_lcl = p->smr_lognormal_ucl = kMissing;
    p->smr_poisson_lcl = p->smr_poisson_ucl = kMissing;
    p->isr = p->isr_var = p->isr_se = kMissing;
    p->isr_normal_lcl = p->isr_normal_ucl = p->isr_lognormal_lcl = p->isr_lognormal_ucl = kMissing;
    p->isr_poisson_lcl = p->isr_poisson_ucl = kMissing;
    p->af = p->paf = kMissing;
    p->af_normal_lcl = p->af_normal_ucl = p->af_lognormal_lcl = p->af_lognormal_ucl = kMissing;
    p->af_poisson_lcl = p->af_poisson_ucl = kMissing;
    p->paf_lcl = p->paf_ucl = kMissing;

    if (is_missing(o) || is_missing(e) || !(e > 0)) return 0;

    // SMR and its variance.
    p->smr = o / e;
    if (!risk) {
        p->smr_var = p->smr / e;
    } else {
        double sum = 0;
        bool undefined = false;
        for (RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
            const double n = s->pop[0].time, r = s->pop[0].rate;
            if (is_missing(n) || is_missing(r)) continue;
            const double binom = n * r * (1 - r);
            if (binom == 0) continue;
            if (p->var_divisor) {
                if (!(n > 1)) { undefined = true; continue; }
                sum += binom * n / (n - 1);
            } else {
                sum += binom;
            }
        }
        if (!undefined) p->smr_var = sum / (e * e);
    }
    if (!is_missing(p->smr_var) && p->smr_var >= 0) p->smr_se = std::sqrt(p->smr_var);
    if (have_ref) {
        p->isr = p->smr * r_ref;
        if (!is_missing(p->smr_var)) p->isr_var = p->smr_var * r_ref * r_ref;
        if (!is_missing(p->smr_se)) p->isr_se = p->smr_se * r_ref;
    }

    // NORMAL and LOGNORMAL limits.
    if (!is_missing(p->smr_se)) {
        p->smr_normal_lcl = std::max(0.0, p->smr + z.z1 * p->smr_se);
        p->smr_normal_ucl = p->smr + z.z2 * p->smr_se;
        if (o > 0) {
            p->log_smr = std::log(p->smr);
            p->log_smr_se = p->smr_se / p->smr;
            p->smr_lognormal_lcl = p->smr * std::exp(z.z1 * p->log_smr_se);
            p->smr_lognormal_ucl = p->smr * std::exp(z.z2 * p->log_smr_se);
        }
    }
    // An upper limit of a risk cannot pass 1; a rate's may.
    auto times_ref = [&](double limit, bool clamp) {
        if (is_missing(limit)) return kMissing;
        const double v = limit * r_ref;
        return clamp ? std::min(1.0, v) : v;
    };
    if (have_ref) {
        p->isr_normal_lcl = times_ref(p->smr_normal_lcl, false);
        p->isr_normal_ucl = times_ref(p->smr_normal_ucl, risk);
        p->isr_lognormal_lcl = times_ref(p->smr_lognormal_lcl, false);
        p->isr_lognormal_ucl = times_ref(p->smr_lognormal_ucl, risk);
    }

    // Exact POISSON limits of the observed count (lower limit 0 when o = 0).
    const RatCountLimits count = RatPoissonLimits(o, p->alpha);
    if (have_ref) {
        if (!is_missing(count.lower)) p->isr_poisson_lcl = count.lower * r_ref / e;
        if (!is_missing(count.upper)) p->isr_poisson_ucl = times_ref(count.upper / e, risk);
        if (count.failed && poisson_selected) msg_indirect_poisson_limits_failed();
    }

    if (!p->show_af && !p->show_smr) return 0;

    // Tests of SMR = 1 and POISSON limits of the SMR.
    if (p->smr_se > 0) {
        p->smr_z = (p->smr - 1) / p->smr_se;
        p->smr_z_p = RatTwoSided(p->smr_z);
    }
    if (o > 0 && p->log_smr_se > 0) {
        p->log_smr_z = p->log_smr / p->log_smr_se;
        p->log_smr_z_p = RatTwoSided(p->log_smr_z);
    }
    if (!is_missing(count.lower)) p->smr_poisson_lcl = count.lower / e;
    if (!is_missing(count.upper)) p->smr_poisson_ucl = count.upper / e;
    if (count.failed && poisson_selected) msg_smr_poisson_limits_failed();
    p->smr_exact_p = RatExactP(o, e);

    // Attributable fractions among the exposed and in the population.
    if (!p->show_af || is_missing(x) || !(p->smr > 0)) return 0;
    p->af = (p->smr - 1) / p->smr;
    if (o + x > 0) p->paf = p->af * o / (o + x);
    p->af_normal_lcl = RatFraction(p->smr_normal_lcl);
    p->af_normal_ucl = RatFraction(p->smr_normal_ucl);
    p->af_lognormal_lcl = RatFraction(p->smr_lognormal_lcl);
    p->af_lognormal_ucl = RatFraction(p->smr_lognormal_ucl);
    p->af_poisson_lcl = RatFraction(p->smr_poisson_lcl);
    p->af_poisson_ucl = RatFraction(p->smr_poisson_ucl);
    if (p->smr <= kSmrNotAboveOne) {
        msg_smr_not_above_one();
        rat_raise(p, kExitWarning);
        return 0;
    }
    if (is_missing(p->log_smr_se) || is_missing(p->paf)) return 0;
    p->log_smr_var = p->log_smr_se * p->log_smr_se;
    const double paf = p->paf, smr = p->smr;
    if (1 - paf <= 0 || std::fabs(smr - 1) <= 1e-06) return 0;
    // Delta-method variance of ln(1 - PAF).
    const double l0 = std::log(1 - paf);
    const double ratio = paf / (1 - paf);
    const double var = ratio * ratio *
                       (p->log_smr_var / ((smr - 1) * (smr - 1)) + 2 / ((smr - 1) * o) +
                        x / (o * (o + x)));
    if (!(var >= 0)) return 0;
    const double sd = std::sqrt(var);
    p->paf_lcl = 1 - std::exp(l0 + z.z2 * sd);
    p->paf_ucl = 1 - std::exp(l0 + z.z1 * sd);
    return 0;
}
