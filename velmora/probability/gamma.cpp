// Gamma and chi-square functions: ln Gamma, its Stirling correction, the regularized
// incomplete gamma P(a,x), Q(a,x) with the gamma density, and the chi-square quantile.
//
// Method:
//   ln Gamma   Stirling's series (six terms) for x >= 15; below, reduction to [1, 2]
//              by the recurrence Gamma(x+1) = x Gamma(x) and a degree-6/6 rational
//              approximation on [1, 1.5) and on [1.5, 2]; half-integers exactly.
//   P, Q       shapes below 1 are raised by one and corrected with the density at
//              the end. For a < 1e9: the power series of P for x <= max(a, 1),
//              Legendre's continued fraction for Q otherwise, the latter rescaled by
//              powers of two. For a >= 1e9 near the centre (|x - a| <= 0.7 sqrt(a)
//              + 0.02 a) the Wilson-Hilferty cube-root normal approximation with a
//              second-order correction; further out the continued fraction of the
//              series for P, or Legendre's continued fraction for Q.
//   density    near the centre in Stirling's form, written so that a - x and
//              (a-1) ln(x/a) do not cancel in rounding.
//   quantile   Wilson-Hilferty start, then Newton steps on ln P against ln x
//              (p < 0.2) or on ln Q against x (p > 0.8), Halley's method in between;
//              at most 11 evaluations of the incomplete gamma, stopping once P is
//              within 1e-7 q of p.
// Accuracy: P and Q to about 1e-12 relative (the rounding of the log density away
//   from the centre; for shapes below 1, Q(a+1) - density loses a further
//   log10(x/a) digits); the series and the continued fraction are capped at 2000
//   terms and 1000 steps, so for shapes from about 5e4 to 1e9 near the centre the
//   incomplete gamma reports failure (callers fall back to zqcl); for a >= 1e9
//   bounded by the corrected normal approximation (~4e-9 at 30 standard deviations).
//   Quantiles to about 3e-11. The measured worst errors are in tests/probability.
// References: Abramowitz & Stegun 6.1.40-41 (Stirling's series), 6.5.29 (series),
//   6.5.31 (Legendre's continued fraction), 26.2.22 (normal deviate of the
//   quantile's start); W. J. Cody & K. E. Hillstrom, "Chebyshev approximations for
//   the natural logarithm of the gamma function", Math. Comp. 21 (1967) 198-203 (the
//   form of the rational approximations); E. B. Wilson & M. M. Hilferty, "The
//   distribution of chi-square", Proc. Nat. Acad. Sci. 17 (1931) 684-688;
//   H. S. Wall, Analytic Theory of Continued Fractions (1948) (continued fraction
//   of the series).
#include "velmora/probability/probability.h"

#include <cmath>

#include "velmora/probability/gamma_internal.h"

namespace {

constexpr double kLnSqrt2Pi = 0.9189385332046728;
constexpr double kMinNormal = 2.225073858507202e-308;
constexpr double kMaxDouble = 1.7976931348623157e+308;
constexpr double kHalfEps = 5.551115123125785e-16;
constexpr double kEpsOne = 1.110223024625157e-16;
constexpr double kExpMax = 709.782712893384;  // ln of the largest double

// e^v, 0 below the underflow threshold and the largest double above the overflow one.
double clamped_exp(double v) {
  if (v < -kExpMax) return 0.0;
  if (v > kExpMax) return kMaxDouble;
  return std::exp(v);
}

}  // namespace

double zlgbern(double x) {
  const double y = 1.0 / (x * x);
  return (0.08333333333333333 +
          y * (-0.002777777777777778 +
               y * (0.0007936507936507937 +
                    y * (-0.0005952380952380953 +
                         y * (0.0008417508417508417 + y * -0.0019175269175269176))))) /
         x;
}

double zlgamma(double x) {
  if (x <= kMinNormal) return -99.0;
  if (std::isinf(x)) return x;
  if (std::fabs(x - 1.0) < kEpsOne || std::fabs(x - 2.0) < kEpsOne) return 0.0;
  if (x >= 15.0) return (x - 0.5) * std::log(x) - x + kLnSqrt2Pi + zlgbern(x);

  // Reduce to b in [1, 2]: Gamma(x) = f * Gamma(b).
  double b = x;
  double f = 1.0;
  while (b < 1.0) {
    f /= b;
    b += 1.0;
  }
  while (b > 2.0) {
    b -= 1.0;
    f *= b;
  }
  if (std::fabs(x - 0.5 - std::floor(x)) < kEpsOne) {
    return std::log(f) - 0.12078223763524522;  // ln Gamma(1.5)
  }
  double r;
  if (b < 1.5) {
    const double g = b - 1.0;
    const double num =
        -0.5772156649015329 +
        g * (-0.8017986934675778 +
             g * (0.2079812846119617 +
                  g * (0.7494577256954738 +
                       g * (0.36252537533106266 +
                            g * (0.05692342633165193 + g * 0.002126546376940967)))));
    const double den =
        1.0 + g * (2.8139668163177345 +
                   g * (2.9550965510668346 +
                        g * (1.4276752135116328 +
                             g * (0.31469269123782706 +
                                  g * (0.026724016735058816 + g * 0.0005124543681927987)))));
    r = g * num / den;
  } else {
    const double d = b - 2.0;
    const double num =
        0.42278433509846713 +
        d * (0.9712118746069075 +
             d * (0.8058203645027399 +
                  d * (0.3098673634213962 +
                       d * (0.05678875296955259 +
                            d * (0.004410493669232917 + d * 9.627912858833401e-05)))));
    const double den =
        1.0 + d * (1.5344580849517535 +
                   d * (0.8949255863507323 +
                        d * (0.24611091348667924 +
                             d * (0.03194668377437606 +
                                  d * (0.0016767266689027731 + d * 2.1326962979603636e-05)))));
    r = d * num / den;
  }
  return std::log(f) + r;
}

namespace velmora_probability {

double log1p_minus(double d) {
  if (std::fabs(d) > 0.3) return d - zln1px(d);
  // Power series sum_{k>=2} (-d)^k / k: no cancellation between d and ln(1 + d).
  double power = d * d;
  double sum = 0.5 * power;
  for (int k = 3; k < 60; ++k) {
    power *= -d;
    const double term = power / k;
    sum += term;
    if (std::fabs(term) <= 1e-17 * sum) break;
  }
  return sum;
}

double gamma_log_density(double x, double a) {
  if (a < 10.0 || std::fabs(x / a - 1.0) > 0.3) {
    return (a - 1.0) * std::log(x) - x - zlgamma(a);
  }
  // Stirling's form a - x + (a-1) ln(x/a) - 0.5 ln a - ln sqrt(2 pi) - zlgbern(a),
  // rearranged with d = (x - a)/a (x - a is exact here) as
  // -a (d - ln(1+d)) - ln(1+d) - 0.5 ln a - ln sqrt(2 pi) - zlgbern(a),
  // so that the large terms a - x and (a-1) ln(x/a) do not cancel in rounding.
  const double d = (x - a) / a;
  return -a * log1p_minus(d) - zln1px(d) - 0.5 * std::log(a) - kLnSqrt2Pi - zlgbern(a);
}

namespace {

// Rescale the recurrence state by a power of two when the numerator drifts out of
// [2^-511, 2^511] or so; the convergents are unchanged.
void rescale(double& a_old, double& a_new, double& b_old, double& b_new) {
  const double m = std::fabs(a_new);
  if (m != 0.0 && (m < 1.491668147e-154 || m > 1.3407807929943e+154)) {
    int e;
    std::frexp(m, &e);
    a_old = std::ldexp(a_old, -e);
    a_new = std::ldexp(a_new, -e);
    b_old = std::ldexp(b_old, -e);
    b_new = std::ldexp(b_new, -e);
  }
}

}  // namespace

int gamma_series(double x, double a, double tol, double* s) {
  double term = 1.0 / a;
  double sum = term;
  for (int n = 1; n <= 2000; ++n) {
    term *= x / (a + n);
    sum += term;
    if (term / sum <= tol) {
      *s = x * sum;
      return 0;
    }
  }
  return 1;
}

namespace {

// Evaluates 1 + alpha_1/(1 + alpha_2/(1 + ...)) scaled by `first` (the
// continued fraction first/(1 + alpha_1/(1 + ...))) by the forward recurrence
// of numerators and denominators, rescaled by powers of two; stops when two
// convergents differ by less than tol times the newer one, at most 1000 steps.
template <class Alpha>
int forward_cf(double first, double tol, Alpha alpha_of, double* s) {
  double a_old = 0.0, a_new = first;  // A_0 = 0, A_1 = first
  double b_old = 1.0, b_new = 1.0;    // B_0 = 1, B_1 = 1
  double previous = first;
  for (int step = 1; step <= 1000; ++step) {
    const double alpha = alpha_of(step);
    const double an = a_new + alpha * a_old;
    const double bn = b_new + alpha * b_old;
    a_old = a_new;
    a_new = an;
    b_old = b_new;
    b_new = bn;
    rescale(a_old, a_new, b_old, b_new);
    const double current = a_new / b_new;
    if (std::fabs(current - previous) < tol * std::fabs(current)) {
      *s = current;
      return 0;
    }
    previous = current;
  }
  return 1;
}

}  // namespace

int gamma_legendre_cf(double x, double a, double tol, double* s) {
  // 1/(1 + ((1-a)/x)/(1 + (1/x)/(1 + ((2-a)/x)/(1 + (2/x)/...)))): partial
  // numerators alpha_1 = 1, then (k-a)/x and k/x alternately, denominators 1.
  return forward_cf(1.0, tol, [&](int step) {
    const int k = (step + 1) / 2;
    return (step % 2 == 1) ? (k - a) / x : k / x;
  }, s);
}

int gamma_series_cf(double x, double a, double tol, double* s) {
  // x * sum_n x^n / (a (a+1) ... (a+n)) as (x/a) / (1 + alpha_1/(1 + alpha_2/(1 + ...)))
  // with alpha_1 = -x/(a+1), alpha_2k = x k/((a+2k-1)(a+2k)),
  // alpha_2k+1 = -x (a+k)/((a+2k)(a+2k+1)).
  return forward_cf(x / a, tol, [&](int step) {
    if (step % 2 == 1) {
      const double k = (step - 1) / 2;
      return -x * (a + k) / ((a + 2 * k) * (a + 2 * k + 1));
    }
    const double k = step / 2;
    return x * k / ((a + 2 * k - 1) * (a + 2 * k));
  }, s);
}

}  // namespace velmora_probability

int zigamma(double x, double a, double* P, double* Q, double* D) {
  using namespace velmora_probability;
  if (!(a >= 0.0) || !(x >= 0.0)) {
    *P = *Q = -2.0;
    *D = 0.0;
    return 1;
  }
  if (a == 0.0) {
    *P = 1.0;
    *Q = 0.0;
    *D = 0.0;
    return 0;
  }
  if (x == 0.0) {
    *P = 0.0;
    *Q = 1.0;
    // The density at 0 is 0 for a > 1, 1 for a = 1 and unbounded for a < 1.
    *D = a == 1.0 ? 1.0 : (a < 1.0 ? kMaxDouble : 0.0);
    return 0;
  }
  if (std::isinf(x)) {
    *P = 1.0;
    *Q = 0.0;
    *D = 0.0;
    return 0;
  }

  const bool raised = a < 1.0;
  if (raised) a += 1.0;
  const double ell = gamma_log_density(x, a);
  const bool p_direct = x <= a || x <= 1.0;

  double s = 0.0;  // the directly computed tail is s * exp(ell)
  if (a < 1e9) {
    const int status = p_direct ? gamma_series(x, a, kHalfEps, &s)
                                : gamma_legendre_cf(x, a, kHalfEps, &s);
    if (status != 0) return 1;
  } else if (std::fabs(x - a) <= 0.7 * std::sqrt(a) + 0.02 * a) {
    // Wilson-Hilferty with a second-order correction; a is not raised here.
    double p, q;
    const double r = x / a;
    if (r > 1000.0) {
      p = 1.0;
      q = 0.0;
    } else if (r < 0.001) {
      p = 0.0;
      q = 1.0;
    } else {
      const double big_a = 9.0 * a;
      const double sa = std::sqrt(big_a);
      const double u = (std::cbrt(r) - 1.0 + 1.0 / big_a) * sa;
      const double u2 = u * u;
      const double kappa = std::exp(-0.5 * u2) * 0.3989422804014327 *
                           ((u2 / 3.0 - 1.0) * 0.25 * u - (7.0 - u2 * (u2 + 4.0)) / (15.0 * sa)) /
                           big_a;
      if (u <= 0.0) {
        p = zprbnrm(u) + kappa;
        q = 1.0 - p;
      } else {
        q = zprbnrm(-u) - kappa;
        p = 1.0 - q;
      }
    }
    const bool p_smaller = p <= q;
    double tail = p_smaller ? p : q;
    tail = tail < 0.0 ? 0.0 : (tail > 1.0 ? 1.0 : tail);
    *P = p_smaller ? tail : 1.0 - tail;
    *Q = p_smaller ? 1.0 - tail : tail;
    *D = clamped_exp(ell);
    return 0;
  } else {
    const int status = p_direct ? gamma_series_cf(x, a, kHalfEps, &s)
                                : gamma_legendre_cf(x, a, kHalfEps, &s);
    if (status != 0) return 1;
  }

  double tail = s > 0.0 ? std::exp(std::log(s) + ell) : 0.0;
  double d = clamped_exp(ell);
  if (raised) {
    tail += p_direct ? d : -d;
    d *= (a - 1.0) / x;
  }
  tail = tail < 0.0 ? 0.0 : (tail > 1.0 ? 1.0 : tail);
  *P = p_direct ? tail : 1.0 - tail;
  *Q = p_direct ? 1.0 - tail : tail;
  *D = d;
  return 0;
}

int zqc(double* out, double p, double df) {
  if (!(p >= 0.0) || p >= 0.9999999999999 || !(df > 0.0) || df >= 1e14) return 1;
  if (p == 0.0) {
    *out = 0.0;
    return 0;
  }
  const double a = 0.5 * df;
  const double q = p > 0.5 ? 1.0 - p : p;
  if (q <= 0.0) return 1;
  const double tol = 1e-7 * q;

  // Wilson-Hilferty start, the normal deviate by Abramowitz & Stegun 26.2.22.
  const double t = std::sqrt(-2.0 * std::log(q));
  double z = t - (2.30753 + 0.27061 * t) / (1.0 + t * (0.99229 + 0.04481 * t));
  if (p < 0.5) z = -z;
  const double w = 1.0 - 1.0 / (9.0 * a) + z / std::sqrt(9.0 * a);
  double x = w > 0.0 ? a * w * w * w : 0.0;
  if (x <= 0.0) x = std::exp((std::log(a * p) + zlgamma(a)) / a);  // P(a,x) ~ x^a / Gamma(a+1)
  if (x <= kMinNormal) x = a;

  for (int evaluations = 0; evaluations < 11;) {
    if (x <= kMinNormal) return 1;
    double P, Q, D;
    if (zigamma(x, a, &P, &Q, &D) != 0) return 1;
    ++evaluations;
    if (Q == 0.0 || D == 0.0) {
      x *= 0.5;
      continue;
    }
    if (P == 0.0) {
      x *= 2.0;
      continue;
    }
    if (P == 1.0) return 1;
    const double diff = p - P;
    if (p < 0.2) {
      x *= std::pow(p / P, P / (x * D));  // Newton on ln P against ln x
    } else if (p > 0.8) {
      x -= (1.0 - P) * zln1px(-diff / (1.0 - P)) / D;  // Newton on ln Q
    } else {
      const double am1 = a - 1.0 > 0.0 ? a - 1.0 : 0.0;
      x += diff / (D + (am1 / x - 1.0) * 0.5 * diff);  // Halley
    }
    if (std::fabs(diff) <= tol) {
      *out = 2.0 * x;
      return 0;
    }
  }
  return 1;
}
