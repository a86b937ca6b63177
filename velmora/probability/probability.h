// Distribution functions of the numerical library: normal, gamma and chi-square,
// Poisson tails and the (noncentral) chi-square quantile. Pure functions of doubles.
#pragma once

#include <cstdint>

#include "abi/missing.h"  // kMissing: the host's ordinary missing value

// ---------------------------------------------------------------------------
// Normal distribution (normal.cpp)
// ---------------------------------------------------------------------------

// erf(x) and erfc(x) = 1 - erf(x).
double zferf(double x);
double zferfc(double x);
// Phi(x), the standard normal distribution function.
double zprbnrm(double x);
// Phi^-1(p) for 0 <= p <= 1. Never fails: p = 0 and p = 1 give stored bounds
// (-37.64030867301702 and 7.941345326170997); an extreme-tail search that cannot
// converge gives -37.5178... (the quantile of the smallest normal double).
double zprobit(double p);
// log Phi(x), log(1 - Phi(x)) and log phi(x). Returns 0, or 1 when the Mills ratio
// does not converge (then only *log_pdf has been stored).
int zlognrm(double x, double* log_cdf, double* log_sdf, double* log_pdf);
// Mills ratio R(x) = (1 - Phi(x)) / phi(x). Returns 0, or 1 when the continued
// fraction does not converge (*r then holds the last convergent).
int zmillsr(double x, double* r);
// log(1 + x) for x > -1, accurate for small |x|.
double zln1px(double x);

// ---------------------------------------------------------------------------
// Gamma and chi-square functions (gamma.cpp)
// ---------------------------------------------------------------------------

// Chi-square quantile: *out = x with P(chi2_df <= x) = p. Returns 0, or 1 when
// p < 0, p >= 0.9999999999999, df <= 0, df >= 1e14 or the iteration fails.
int zqc(double* out, double p, double df);
// Regularized incomplete gamma: *P = P(a, x), *Q = 1 - P(a, x) and the gamma
// density *D = x^(a-1) e^(-x) / Gamma(a). Returns 0, or 1 on a negative argument
// (then P = Q = -2, D = 0) or when the series or continued fraction does not converge.
int zigamma(double x, double a, double* P, double* Q, double* D);
// ln Gamma(x) for x > 0; returns -99 for x <= 2.225073858507202e-308.
double zlgamma(double x);
// Stirling correction ln Gamma(x) - ((x - 0.5) ln x - x + ln sqrt(2 pi)), for large x.
double zlgbern(double x);

// ---------------------------------------------------------------------------
// Poisson probabilities and the log incomplete gamma (poisson.cpp)
// ---------------------------------------------------------------------------

// Request of zpoiss. Mode 1: both log tails of Poisson(mean) at k.
struct PoissonRequest {
  int mode;              // 1 = both tails at k (the only mode provided)
  double log_cdf;        // out: ln P(X <= k)
  double log_sdf;        // out: ln P(X > k)
  double tolerance;      // relative tolerance handed on to zloggam
  std::int64_t k;        // count, k >= 0
  double mean;           // mean, > 0
};

// Request of zloggam, zbsgam and zintgam. Mode bit 1: log incomplete gamma.
struct GammaRequest {
  int mode;              // 1 = log incomplete gamma (the only mode provided)
  double x;              // argument, x >= 0
  double a;              // shape, a > 1e-9
  double log_p;          // out: ln P(a, x)
  double log_q;          // out: ln Q(a, x)
  double log_density;    // out: ln(x^(a-1) e^(-x) / Gamma(a))
  double tolerance;      // requested relative tolerance (raised to at least 8.88e-16)
  double a_minus_1;      // work: a - 1
};

// Returns 0 on success, non-zero on failure.
int zpoiss(PoissonRequest* r);
int zloggam(GammaRequest* r);
// Series, continued fraction or normal approximation (no mode check).
int zbsgam(GammaRequest* r);
// Adaptive numerical quadrature of the gamma integrand (no mode check).
int zintgam(GammaRequest* r);

// ---------------------------------------------------------------------------
// Noncentral chi-square quantile (noncentral.cpp)
// ---------------------------------------------------------------------------

// Request of zlogcnc.
struct NoncentralRequest {
  double p;              // in: probability
  double x;              // in/out: current point; out: the quantile
  double df;             // degrees of freedom
  double ncp;            // noncentrality, >= 0
  double log_p;          // ln P(X <= x) at the current point
  double log_q;          // ln P(X > x) at the current point
  double tolerance;      // relative tolerance of probability evaluations
  int mode;              // bit set; 4 = quantile (the only mode provided)
  double up_factor;      // bracketing factor upwards (set to 1.5)
  double down_factor;    // bracketing factor downwards (set to 0.7)
  double x_min_scale;    // lower bound of the step-size test
};

// Returns 0 on success, 1 on failure.
int zlogcnc(NoncentralRequest* r);
// ln P(X <= x) and ln P(X > x) of the noncentral chi-square at r->x into
// r->log_p and r->log_q. Returns 1 when x <= 0, df < 1e-8, ncp < 0 or the
// evaluation fails.
int ComputeTheProbability(NoncentralRequest* r);
// Chi-square quantile through zlogcnc with noncentrality 0: *out = x with
// P(chi2_df <= x) = p. Returns 0, or 1 when p < 0, p >= 1, df <= 0 or the search fails.
int zqcl(double* out, double p, double df);
