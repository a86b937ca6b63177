// sratcds: directly standardized rates (or risks) of the study populations,
// with variance, standard error and NORMAL, LOGNORMAL or GAMMA limits. DIRECT
// weights the strata by the reference sizes, MH by the Mantel-Haenszel weights.
#include <algorithm>
#include <cmath>

#include "velmora/estimate/estimate.h"
#include "velmora/host/messages.h"
#include "velmora/host/services.h"
#include "velmora/module/stages.h"
#include "velmora/probability/probability.h"

namespace {

// Below these degrees of freedom the chi-square quantile is not attempted at
// all, or not through the slower noncentral route after the gamma route failed.
constexpr double kGammaMinDf = 0.0001053671212772351;
constexpr double kGammaMinDfNoncentral = 0.01053671212772351;

// The chi-square quantile of a gamma limit. Returns 0, or 1 when it cannot be had.
int RatGammaQuantile(double* out, double prob, double df) {
    if (!(df >= kGammaMinDf)) return 1;
    double q = 0;
    if (zqc(&q, prob, df) == 0) {
        *out = q;
        return 0;
    }
    if (df < kGammaMinDfNoncentral) return 1;
    if (zqcl(&q, prob, df) != 0) return 1;
    *out = q;
    return 0;
}

}  // namespace

// Gamma limits: Fay and Feuer (1997), "Confidence intervals for directly
// standardized rates: a method based on the gamma distribution", Statistics in
// Medicine 16:791-801; the upper limit adds the largest (conservative) or the
// mean (average) unit weight.
int sratcds(RatState* p) {
    const RatZ z = RatQuantiles(p->alpha);
    const bool direct = p->method == kDirect;
    const bool risk = p->stat == kRisk;
    const int npop = std::clamp(p->npop, 1, 2);
    bool failed = false;

    for (int j = 0; j < npop; ++j) {
        StdResult& res = p->std_result[j];
        res.std_rate = res.std_var = res.std_se = kMissing;
        res.normal_lcl = res.normal_ucl = res.lognormal_lcl = res.lognormal_ucl = kMissing;
        res.gamma_lcl = res.gamma_ucl_conservative = res.gamma_ucl_average = kMissing;
        if (is_missing(p->pop_expected[j])) continue;
        const double total = direct ? p->wt_total_pop[j] : p->wt_total;
        if (is_missing(total) || !(total > 0)) continue;
        const double y = p->pop_expected[j] / total;
        res.std_rate = y;
        if (is_missing(p->pop_time[j]) || !(p->pop_time[j] > 0)) continue;

        double v = 0, sum_u = 0, sum_u2 = 0, u_max = 0;
        int n_terms = 0;
        bool undefined = false;   // a term whose variance cannot be had
        for (RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
            if (direct && s->absent[j]) continue;
            const RatPopStats& b = s->pop[j];
            const double n = b.time;
            if (is_missing(n) || is_missing(b.rate) || is_missing(s->weight) || !(n > 0)) continue;
            const double w = s->weight / total;
            const double r = b.rate;
            const double u = w / n;
            double term;
            if (!risk) {
                term = w * w * r / n;
            } else {
                const double binom = r * (1 - r);
                const double divisor = p->var_divisor ? n - 1 : n;
                if (binom == 0) term = 0;
                else if (divisor > 0) term = w * w * binom / divisor;
                else { term = 0; undefined = true; }
            }
            v += term;
            n_terms += 1;
            sum_u += u;
            sum_u2 += u * u;
            u_max = std::max(u_max, u);
        }
        if (undefined) continue;
        res.std_var = v;
        const bool gamma = !risk && (p->cl_kind == kClGamma || p->cl_kind == kClGammaConservative);

        // The upper gamma limit, which adds a unit weight (the largest, or the
        // mean) to the rate and its square to the variance.
        auto gamma_upper = [&] {
            double add = u_max, add2 = u_max * u_max;
            if (p->cl_kind == kClGamma) {
                add = sum_u / n_terms;
                add2 = sum_u2 / n_terms;
            }
            if (!(y + add > 0)) return;
            const double d = 2 * (y + add) * (y + add) / (v + add2);
            const double h = (v + add2) / (2 * (y + add));
            double q = 0;
            if (RatGammaQuantile(&q, 1 - 0.5 * p->alpha, d) == 0) {
                if (p->cl_kind == kClGamma) res.gamma_ucl_average = h * q;
                else res.gamma_ucl_conservative = h * q;
            } else {
                failed = true;
            }
        };

        if (!(v > 0)) {
            // No events (y = 0): no standard error, but the gamma interval is
            // still defined: from 0 to the upper limit of a gamma with shape
            // 1 and the unit weight as its scale.
            if (gamma && y == 0 && n_terms > 0) {
                res.gamma_lcl = 0;
                gamma_upper();
            }
            continue;
        }
        const double sd = std::sqrt(v);
        res.std_se = sd;

        switch (p->cl_kind) {
        case kClNormal:
            res.normal_lcl = std::max(0.0, y + z.z1 * sd);
            res.normal_ucl = y + z.z2 * sd;
            if (risk) res.normal_ucl = std::min(1.0, res.normal_ucl);
            break;
        case kClLognormal:
            if (y > 0) {
                const double sl = sd / y;
                res.lognormal_lcl = y * std::exp(z.z1 * sl);
                res.lognormal_ucl = y * std::exp(z.z2 * sl);
                if (risk) res.lognormal_ucl = std::min(1.0, res.lognormal_ucl);
            }
            break;
        case kClGammaConservative:
        case kClGamma: {
            if (!gamma || !(y > 0)) break;
            double q = 0;
            const double d = 2 * y * y / v;
            if (RatGammaQuantile(&q, p->alpha * 0.5, d) == 0) res.gamma_lcl = v / (2 * y) * q;
            else failed = true;
            gamma_upper();
            break;
        }
        default:
            break;
        }
    }
    if (failed && (p->cl_kind == kClGammaConservative || p->cl_kind == kClGamma)) msg_gamma_limits_failed();
    return 0;
}
