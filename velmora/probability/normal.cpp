// Standard normal distribution: erf, erfc, Phi, Phi^-1, the log tail probabilities
// and log density, the Mills ratio, and log(1 + x).
//
// Method:
//   erf/erfc  W. J. Cody's rational Chebyshev approximations in three ranges of |x|
//             (|x| <= 0.46875, <= 4, > 4); exp(-x^2) is taken directly.
//   Phi       from erf for x > 0 and from erfc for x <= 0.
//   Phi^-1    a rational approximation in t = sqrt(-2 ln q) - sqrt(2 ln 2) for
//             q >= 1e-16 (two ranges, split at q = 0.01, in the manner of Wichura's
//             AS 241); below 1e-16 Newton's method on log Phi(x) = log p.
//   log Phi   log(erfc/2) for |x| < 5; for |x| >= 5 the Mills ratio times the
//             density, evaluated by Laplace's continued fraction.
//   log1p     a rational form in s = x / (1 + x/2) for |x| <= 1/32.
// Accuracy: erf/erfc and Phi to a few units of 1e-16 near the centre, degrading to
//   about 1e-13 relative deep in the tail, where the rounding of x^2 in exp(-x^2)
//   dominates; Phi^-1 to about 5e-16 relative (2e-16 absolute near p = 1/2, where
//   t is formed with an absolute rounding error). The measured worst errors are in
//   tests/probability.
// References: W. J. Cody, "Rational Chebyshev approximations for the error function",
//   Math. Comp. 23 (1969) 631-637. M. J. Wichura, "Algorithm AS 241: The percentage
//   points of the normal distribution", Appl. Statist. 37 (1988) 477-484.
//   P. S. Laplace's continued fraction for the Mills ratio (Abramowitz & Stegun 26.2.14).
#include "velmora/probability/probability.h"

#include <cmath>

namespace {

constexpr double kLnSqrt2Pi = 0.9189385332046728;   // ln sqrt(2 pi)
constexpr double kSqrtHalf = 0.7071067811865476;    // 1 / sqrt(2)

// erfc(y) for y > 0.46875 (y = |x|).
double erfc_positive(double y) {
  if (y > 1003.7843389117924 || -y * y < -708.3964185) return 0.0;  // exp(-y^2) underflows
  double r;
  if (y <= 4.0) {
    // Cody's degree-8/8 set for 0.46875 <= y <= 4.
    static constexpr double c[9] = {
        5.64188496988670089e-1, 8.88314979438837594e+0, 6.61191906371416295e+1,
        2.98635138197400131e+2, 8.81952221241769090e+2, 1.71204761263407058e+3,
        2.05107837782607147e+3, 1.23033935479799725e+3, 2.15311535474403846e-8};
    static constexpr double d[8] = {
        1.57449261107098347e+1, 1.17693950891312499e+2, 5.37181101862009858e+2,
        1.62138957456669019e+3, 3.29079923573345963e+3, 4.36261909014324716e+3,
        3.43936767414372164e+3, 1.23033935480374942e+3};
    double num = c[8] * y;
    double den = y;
    for (int i = 0; i < 7; ++i) {
      num = (num + c[i]) * y;
      den = (den + d[i]) * y;
    }
    r = (num + c[7]) / (den + d[7]);
  } else {
    // Cody's degree-5/5 set in z = 1/y^2 for y > 4.
    static constexpr double p[6] = {
        3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
        1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
    static constexpr double q[5] = {
        2.56852019228982242e+0, 1.87295284992346725e+0, 5.27905102951428412e-1,
        6.05183413124413191e-2, 2.33520497626869185e-3};
    const double z = 1.0 / (y * y);
    double num = p[5] * z;
    double den = z;
    for (int i = 0; i < 4; ++i) {
      num = (num + p[i]) * z;
      den = (den + q[i]) * z;
    }
    r = z * (num + p[4]) / (den + q[4]);
    r = (0.5641895835477563 - r) / y;  // 0.564... = 1/sqrt(pi)
  }
  return std::exp(-y * y) * r;
}

// erf(x) for |x| <= 0.46875: Cody's degree-4/4 set.
double erf_small(double x) {
  static constexpr double a[5] = {
      3.16112374387056560e+0, 1.13864154151050156e+2, 3.77485237685302021e+2,
      3.20937758913846947e+3, 1.85777706184603153e-1};
  static constexpr double b[4] = {
      2.36012909523441209e+1, 2.44024637934444173e+2, 1.28261652607737228e+3,
      2.84423683343917062e+3};
  const double y = std::fabs(x);
  const double ysq = y > 4.2e-16 ? y * y : 0.0;
  double num = a[4] * ysq;
  double den = ysq;
  for (int i = 0; i < 3; ++i) {
    num = (num + a[i]) * ysq;
    den = (den + b[i]) * ysq;
  }
  return x * (num + a[3]) / (den + b[3]);
}

}  // namespace

double zferf(double x) {
  const double y = std::fabs(x);
  if (y <= 0.46875) return erf_small(x);
  const double e = 1.0 - erfc_positive(y);
  return x >= 0.0 ? e : -e;
}

double zferfc(double x) {
  const double y = std::fabs(x);
  if (y <= 0.46875) return 1.0 - erf_small(x);
  const double c = erfc_positive(y);
  return x >= 0.0 ? c : 2.0 - c;
}

double zprbnrm(double x) {
  const double a = x * kSqrtHalf;
  if (x > 0.0) return std::ldexp(1.0 + zferf(a), -1);
  return std::ldexp(zferfc(-a), -1);
}

double zln1px(double x) {
  if (std::fabs(x) <= 0.03125) {
    const double s = x / (1.0 + 0.5 * x);
    const double s2 = s * s;
    return s + s * s2 * (0.08333333333333427 - 0.0023812878804825234 * s2) /
                   (1.0 - 0.178575454351365 * s2);
  }
  return std::log(1.0 + x);
}

int zmillsr(double x, double* r) {
  if (x < 5.0) {
    double v = std::exp(0.5 * x * x + kLnSqrt2Pi);
    if (x >= -10.0) v *= zprbnrm(-x);
    *r = v;
    return 0;
  }
  // Laplace: R = 1/(x + 1/(x + 2/(x + 3/(x + ...)))) = (1/x) / (1 + h/(1 + 2h/(1 + ...)))
  // with h = 1/x^2, by the forward recurrence of numerators and denominators.
  const double h = 1.0 / (x * x);
  double a_older = 0.0, a_old = 1.0 / x;
  double b_older = 1.0, b_old = 1.0;
  double previous = 1.0 / x;
  double current = previous;
  for (int k = 1; k <= 101; ++k) {
    const double a = a_old + k * h * a_older;
    const double b = b_old + k * h * b_older;
    a_older = a_old;
    a_old = a;
    b_older = b_old;
    b_old = b;
    current = a / b;
    if (std::fabs(current - previous) <= 5.551115123125785e-16 * current) {
      *r = current;
      return k <= 100 ? 0 : 1;
    }
    previous = current;
  }
  *r = current;
  return 1;
}

int zlognrm(double x, double* log_cdf, double* log_sdf, double* log_pdf) {
  const double lpdf = -0.5 * x * x - kLnSqrt2Pi;
  *log_pdf = lpdf;
  const double y = std::fabs(x);
  double tail;  // log of the upper tail at |x|
  if (y < 5.0) {
    tail = std::log(0.5 * zferfc(y * kSqrtHalf));
  } else {
    double r;
    if (zmillsr(y, &r) != 0) return 1;
    tail = std::log(r) + lpdf;
  }
  const double other = zln1px(-std::exp(tail));
  if (x <= 0.0) {
    *log_cdf = tail;
    *log_sdf = other;
  } else {
    *log_cdf = other;
    *log_sdf = tail;
  }
  return 0;
}

namespace {

// Phi^-1(p) for p < 1e-16: Newton's method on f(x) = log Phi(x) - log p, whose
// derivative is phi(x)/Phi(x).
double probit_extreme_tail(double p) {
  const double fallback = -std::sqrt(-2.0 * std::log(2.225073858507202e-306));
  const double target = std::log(p);
  if (std::isnan(target)) return target;  // p < 0 is not rejected: it gives a NaN
  const double tol = 1e-12 * std::fabs(target);
  double x = -std::sqrt(-2.0 * target);
  // A start already on target (only in degenerate cases) is returned as it is.
  if (std::fabs(1.3407807929943e+154 - target) < tol) return x;
  for (int it = 1; it <= 30; ++it) {
    double lc, ls, ld;
    if (zlognrm(x, &lc, &ls, &ld) != 0) return fallback;
    const double d = lc - target;
    x -= std::exp(lc - ld) * d;
    if (std::fabs(d) < tol) return it < 30 ? x : fallback;
  }
  return fallback;
}

}  // namespace

double zprobit(double p) {
  if (p == 0.0) return -37.64030867301702;
  if (p == 1.0) return 7.941345326170997;
  if (p < 1e-16) return probit_extreme_tail(p);

  const double q = p > 0.5 ? 1.0 - p : p;
  const double t = std::sqrt(-2.0 * std::log(q)) - 1.1774100225154747;  // sqrt(2 ln 2)
  double x;
  if (q > 0.01) {
    const double num =
        1.4756646266356057 +
        t * (3.827787912267809 +
             t * (3.926527220876258 +
                  t * (2.0524292014826053 +
                       t * (0.5906175347671243 +
                            t * (0.09433047102597236 +
                                 t * (0.007748014532123519 + t * 0.00023850990628812184))))));
    const double den =
        1.0 +
        t * (2.757985744718407 +
             t * (3.0193046324086072 +
                  t * (1.6853868285749263 +
                       t * (0.5155497927835685 +
                            t * (0.08675117268832777 +
                                 t * (0.007472090148248392 + t * 0.00023846672191006805))))));
    x = t * num / den;
  } else {
    const double u = 1.0 / t;
    const double num =
        1.3896718225467155e-05 +
        u * (0.0009933095513250212 +
             u * (0.021322238814693088 +
                  u * (0.1971184884114817 +
                       u * (0.9208235553699621 +
                            u * (2.302486886454419 +
                                 u * (2.9349133839409465 +
                                      u * (1.4756630668977935 + u * 2.2366406817573622e-07)))))));
    const double den =
        1.389640654034189e-05 +
        u * (0.000977052221781334 +
             u * (0.020255719894916695 +
                  u * (0.1775558927085442 +
                       u * (0.7785719242838022 +
                            u * (1.8195065884540687 +
                                 u * (2.152916059924272 + u))))));
    x = t * num / den;
  }
  return p > 0.5 ? x : -x;
}
