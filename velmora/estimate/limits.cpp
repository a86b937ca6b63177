// sratcst: confidence limits of every stratum rate (or risk); sratcct: the
// effect of population 1 against population 2 within one stratum.
#include <algorithm>
#include <cmath>

#include "velmora/estimate/estimate.h"
#include "velmora/host/messages.h"
#include "velmora/host/services.h"
#include "velmora/module/stages.h"
#include "velmora/probability/probability.h"

// The noncentral routine zqcl runs only when zqc fails, through the short-circuit of &&; *out is
// written only on success.
int RatChiSquare(double* out, double prob, double df) {
    double q = 0;
    if (zqc(&q, prob, df) != 0 && zqcl(&q, prob, df) != 0) return 1;
    *out = q;
    return 0;
}

RatCountLimits RatPoissonLimits(double d, double alpha) {
    // Both limits start missing and are attempted independently, so a failed lower limit still
    // leaves a usable upper one.
    RatCountLimits out{kMissing, kMissing, false};
    double q = 0;
    // No events: all of the Poisson mass at 0 lies at or below any mean, so the
    // lower limit is 0 itself (the chi-square with 0 degrees of freedom).
    if (d == 0) out.lower = 0;
    else if (RatChiSquare(&q, alpha * 0.5, 2 * d) == 0) out.lower = q / 2;
    else out.failed = true;
    // Runs for every d, including 0; e.g. alpha 0.05 and d = 3 give upper = chi2(0.975; 8)/2 and
    // lower = chi2(0.025; 6)/2.
    if (RatChiSquare(&q, 1 - 0.5 * alpha, 2 * (d + 1)) == 0) out.upper = q / 2;
    else out.failed = true;
    return out;
}

// For alpha below 1, z1 is negative (about -1.96 at alpha 0.05), so adding z1 times a standard
// error gives the lower limit.
RatZ RatQuantiles(double alpha) { return {zprobit(alpha * 0.5), zprobit(1 - 0.5 * alpha)}; }

// Clears and refills se, lcl and ucl for each stratum and each of at most two populations by
// strata_stats_cl, then reports any Poisson failure once after all strata.
int sratcst(RatState* p) {
    const RatZ z = RatQuantiles(p->alpha);
    const bool risk = p->stat == kRisk;
    const int npop = std::clamp(p->npop, 1, 2);
    bool failed = false;

    for (RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
        for (int j = 0; j < npop; ++j) {
            RatPopStats& b = s->pop[j];
            b.se = b.lcl = b.ucl = kMissing;
            const double r = b.rate, n = b.time;
            // A stratum with missing or non-positive population-time keeps all three outputs
            // missing.
            if (is_missing(r) || is_missing(n) || !(n > 0)) continue;
            switch (p->strata_stats_cl) {
            case kClNormal: {
                // A risk uses the binomial variance and a rate the Poisson one; v is negative only
                // for a risk above 1.
                const double v = risk ? r * (1 - r) / n : r / n;
                if (v < 0) break;
                b.se = std::sqrt(v);
                b.lcl = std::max(0.0, r + z.z1 * b.se);
                b.ucl = r + z.z2 * b.se;
                if (risk) b.ucl = std::min(1.0, b.ucl);
                break;
            }
            case kClLognormal: {
                if (!(r > 0)) break;
                // Variance of ln r: 1/(r n) for a rate; for a risk, subtracting 1/n gives (1 -
                // r)/(r n). se stays missing here.
                double v = 1 / (r * n);
                if (risk) v -= 1 / n;
                if (v < 0) break;
                const double sd = std::sqrt(v);
                b.lcl = r * std::exp(z.z1 * sd);
                b.ucl = r * std::exp(z.z2 * sd);
                break;
            }
            case kClPoisson: {
                // Exact limits of the event count d over the population-time.
                if (!(r >= 0)) break;
                // r times n recovers the count: rate 0.02 over 500 gives d = 10, and the count
                // limits divided by n return to rates.
                const RatCountLimits c = RatPoissonLimits(r * n, p->alpha);
                if (!is_missing(c.lower)) b.lcl = c.lower / n;
                if (!is_missing(c.upper)) b.ucl = c.upper / n;
                failed = failed || c.failed;
                break;
            }
            default:
                break;
            }
            // limits_min and limits_max are only widened here, never reset, so they must be
            // initialised before the call.
            if (p->plot_cl != 0) {
                if (!is_missing(b.lcl)) p->limits_min = std::min(p->limits_min, b.lcl);
                if (!is_missing(b.ucl)) p->limits_max = std::max(p->limits_max, b.ucl);
            }
        }
    }
    if (failed) msg_stratum_poisson_limits_failed();
    return 0;
}

int sratcct(RatState* p, RatStratum* stratum, double* effect, double* se, double* lcl,
            double* ucl) {
    *effect = *se = *lcl = *ucl = kMissing;
    const RatPopStats& a = stratum->pop[0];
    const RatPopStats& b = stratum->pop[1];
    const double r1 = a.rate, r2 = b.rate, n1 = a.time, n2 = b.time;
    if (is_missing(r1) || is_missing(r2)) return 0;

    // Variances need both sizes; a rate given without its population-time has none.
    const bool sized = !is_missing(n1) && !is_missing(n2) && n1 > 0 && n2 > 0;
    double v1 = kMissing, v2 = kMissing;
    if (sized) {
        v1 = r1 / n1;
        v2 = r2 / n2;
        if (p->stat == kRisk) {
            v1 *= 1 - r1;
            v2 *= 1 - r2;
        }
    }
    const RatZ z = RatQuantiles(p->alpha);

    if (p->strata_effect == kDiff) {
        *effect = r1 - r2;
        // The difference itself is reported even without sizes; only its se and limits need them.
        if (!sized || v1 + v2 < 0) return 0;
        *se = std::sqrt(v1 + v2);
        *lcl = *effect + z.z1 * *se;
        *ucl = *effect + z.z2 * *se;
        return 0;
    }
    // With r2 at or below 0 the ratio stays missing.
    if (r2 > 0) *effect = r1 / r2;
    if (r1 > 0 && r2 > 0 && sized) {
        // Delta-method variance of ln(r1/r2); e.g. a rate of 0.02 over 1000 gives v1 = 2e-5 and a
        // term of 0.05.
        const double v = v1 / (r1 * r1) + v2 / (r2 * r2);
        if (v < 0) return 0;
        *se = std::sqrt(v);
        *lcl = *effect * std::exp(z.z1 * *se);
        *ucl = *effect * std::exp(z.z2 * *se);
    }
    return 0;
}
