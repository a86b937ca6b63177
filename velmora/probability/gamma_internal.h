// Pieces of the incomplete gamma shared by gamma.cpp and poisson.cpp.
#pragma once

namespace velmora_probability {

// d - ln(1 + d) for d > -1, without cancellation for small |d|.
double log1p_minus(double d);

// ln(x^(a-1) e^(-x) / Gamma(a)) for x > 0, a > 0: with ln Gamma for a < 10 or
// |x/a - 1| > 0.3, otherwise in Stirling's form, which avoids the cancellation
// between (a-1) ln x, x and ln Gamma(a).
double gamma_log_density(double x, double a);

// S with P(a, x) = S * density(x, a): the power series x * sum x^n / (a (a+1) ... (a+n)),
// stopped when a term falls to tol of the sum. Returns 1 after 2000 terms.
int gamma_series(double x, double a, double tol, double* s);

// S with Q(a, x) = S * density(x, a): Legendre's continued fraction, stopped when
// successive convergents agree to tol. Returns 1 after 1000 steps.
int gamma_legendre_cf(double x, double a, double tol, double* s);

// The power series of P as a continued fraction (for large a with x < a).
// Returns 1 after 1000 steps.
int gamma_series_cf(double x, double a, double tol, double* s);

}  // namespace velmora_probability
