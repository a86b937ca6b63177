// Estimation: the stratum effect that the effect table and plot call per
// stratum, and the small helpers the estimation stages share.
#pragma once

#include "velmora/module/state.h"

// Rate difference or rate ratio (by strata_effect) of study population 1 against
// population 2 within one stratum, with its standard error (of the log ratio for a
// ratio) and confidence limits. Every output starts missing; missing or
// non-positive inputs leave the corresponding outputs missing. Returns 0.
int sratcct(RatState* p, RatStratum* stratum, double* effect, double* se, double* lcl,
            double* ucl);

// Adds v to a running sum that starts missing: a missing sum takes the first
// present value, and missing values add nothing.
inline void RatAddTo(double& sum, double v) {
    if (is_missing(v)) return;
    sum = is_missing(sum) ? v : sum + v;
}

// Chi-square quantile at probability prob with df degrees of freedom: the
// gamma-based routine first, the noncentral search with noncentrality 0 when
// that fails. Returns 0, or 1 when both fail (*out is then untouched).
int RatChiSquare(double* out, double prob, double df);

// Exact Poisson limits of an event count d at level 1 - alpha (Garwood 1936):
// lower = chi2(alpha/2; 2d)/2, upper = chi2(1 - alpha/2; 2(d + 1))/2. With
// d = 0 the lower limit is 0 and the upper one -ln(alpha/2). A limit whose
// quantile cannot be had stays missing and sets failed.
struct RatCountLimits {
    double lower, upper;
    bool failed;
};
RatCountLimits RatPoissonLimits(double d, double alpha);

// The two normal quantiles of two-sided limits at level 1 - alpha:
// z1 at alpha/2 and z2 at 1 - alpha/2.
struct RatZ {
    double z1, z2;
};
RatZ RatQuantiles(double alpha);
