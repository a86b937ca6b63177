// Poisson tail probabilities on the log scale, and the log-scale regularized incomplete
// gamma function under them: ln P(X <= k) = ln Q(k+1, mu), ln P(X > k) = ln P(k+1, mu).
//
// Method:
//   zpoiss    closed forms for k <= 2, otherwise the incomplete gamma of shape k+1.
//   zloggam   the asymptotic series of Q for x/a >= 100; otherwise zbsgam, and zintgam
//             when zbsgam fails.
//   zbsgam    the log-scale counterpart of zigamma: power series of P (x <= max(a, 1))
//             or Legendre's continued fraction of Q, shapes below 1 raised by one; for
//             a >= 1e9 near the centre the Wilson-Hilferty cube-root normal
//             approximation, further out the continued fraction of the series. The
//             series and fractions are always summed to full double precision.
//   zintgam   adaptive Gauss-Kronrod (7/15) quadrature of the gamma integrand, taken
//             relative to the density at x and integrated outwards from x over panels
//             of doubling width until a log-concavity bound makes the rest negligible;
//             then global bisection of the worst panel until the requested tolerance.
//             It computes the lower tail for x <= a and the upper tail otherwise.
// One tail T is computed directly and the other as ln(1 - e^ln T).
// Accuracy: about 1e-13 relative in the tail probabilities for a < 1e9 (zbsgam), the
//   request's tolerance for zintgam; for a >= 1e9 near the centre bounded by the
//   uncorrected Wilson-Hilferty approximation (relative error of order 1/a near the
//   centre, ~1e-5 at 30 standard deviations). Shapes below 1 lose digits in the
//   tail that is not computed directly. The measured worst errors are in
//   tests/probability.
// References: Abramowitz & Stegun 6.5.29, 6.5.31 and 6.5.32 (asymptotic series);
//   E. B. Wilson & M. M. Hilferty, Proc. Nat. Acad. Sci. 17 (1931) 684-688;
//   A. S. Kronrod, Nodes and Weights of Quadrature Formulas (1965); R. Piessens et al.,
//   QUADPACK (1983) for the error estimate of the Gauss-Kronrod rule.
#include <algorithm>
#include <cmath>
#include <vector>

#include "velmora/probability/gamma_internal.h"
#include "velmora/probability/probability.h"

namespace {

constexpr double kMinTolerance = 8.881784197001256e-16;
constexpr double kSeriesTolerance = 5.551115123125785e-16;
constexpr double kMaxDouble = 1.7976931348623157e+308;
constexpr double kLogZero = -1.3407807929943e+154;  // stands for ln 0

double request_tolerance(const GammaRequest* r) {
  double tol = r->tolerance;
  if (!(tol >= kMinTolerance)) tol = kMinTolerance;
  return std::max(tol, kSeriesTolerance);
}

// ln(1 - e^v) for v <= 0; kLogZero when e^v is 1.
double log1m_exp(double v) {
  const double arg = -std::exp(v);
  if (arg <= -1.0) return kLogZero;
  return zln1px(arg);
}

// Stores the results from the directly computed tail ln T at the (possibly raised)
// shape a_used with log density ell, correcting for a raised shape. a is the
// requested shape.
void finish(GammaRequest* r, bool p_direct, double log_tail, double ell, bool raised,
            double a) {
  const double x = r->x;
  if (raised) {
    // P(a) = P(a+1) + D(a+1), Q(a) = Q(a+1) - D(a+1), D(a) = D(a+1) * a / x.
    if (p_direct) {
      const double hi = std::max(log_tail, ell);
      const double lo = std::min(log_tail, ell);
      log_tail = hi + zln1px(std::exp(lo - hi));
    } else {
      const double arg = -std::exp(ell - log_tail);
      log_tail = arg <= -1.0 ? kLogZero : log_tail + zln1px(arg);
    }
    ell += std::log(a) - std::log(x);
  }
  if (log_tail > 0.0) log_tail = 0.0;
  const double other = log1m_exp(log_tail);
  r->log_p = p_direct ? log_tail : other;
  r->log_q = p_direct ? other : log_tail;
  r->log_density = ell;
}

// ---------------------------------------------------------------------------
// Adaptive quadrature
// ---------------------------------------------------------------------------

// Gauss-Kronrod 15-point nodes on [-1, 1] (non-negative half) and weights; the
// 7-point Gauss rule uses the odd-indexed nodes and the centre.
constexpr double kXgk[8] = {
    0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
    0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
    0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
    0.207784955007898467600689403773245, 0.0};
constexpr double kWgk[8] = {
    0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
    0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
    0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
    0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double kWg[4] = {
    0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
    0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

struct Panel {
  double lo, hi, value, error;
  bool operator<(const Panel& o) const { return error < o.error; }
};

// The gamma integrand relative to its value at x, as a function of the distance
// tau from x: towards 0 for the lower tail, towards infinity for the upper tail.
struct Integrand {
  double x, am1;  // point and shape - 1
  bool lower;
  double gap;  // x - (a - 1), with x - a exact
  double log_value(double tau) const {
    // (a-1) ln(1 -+ u) +- tau with u = tau/x, written as
    // -(a-1) (+-u - ln(1 +- u)) + tau (x - a + 1)/x (lower) or - tau (x - a + 1)/x (upper):
    // both parts keep their sign, so nothing cancels for large shapes.
    const double u = tau / x;
    const double curve = am1 != 0.0 ? -am1 * velmora_probability::log1p_minus(lower ? -u : u) : 0.0;
    const double linear = tau * (gap / x);
    return lower ? curve + linear : curve - linear;
  }
  double value(double tau) const { return std::exp(log_value(tau)); }
  double slope(double tau) const {  // d log_value / d tau
    return lower ? 1.0 - am1 / (x - tau) : am1 / (x + tau) - 1.0;
  }
};

Panel gauss_kronrod(const Integrand& f, double lo, double hi) {
  const double centre = 0.5 * (lo + hi);
  const double half = 0.5 * (hi - lo);
  const double fc = f.value(centre);
  double kronrod = fc * kWgk[7];
  double gauss = fc * kWg[3];
  double fv[15];
  fv[7] = fc;
  for (int j = 0; j < 7; ++j) {
    const double dx = half * kXgk[j];
    const double f1 = f.value(centre - dx);
    const double f2 = f.value(centre + dx);
    fv[j] = f1;
    fv[14 - j] = f2;
    kronrod += kWgk[j] * (f1 + f2);
    if (j % 2 == 1) gauss += kWg[j / 2] * (f1 + f2);
  }
  const double mean = 0.5 * kronrod;
  double asc = kWgk[7] * std::fabs(fc - mean);
  for (int j = 0; j < 7; ++j) {
    asc += kWgk[j] * (std::fabs(fv[j] - mean) + std::fabs(fv[14 - j] - mean));
  }
  Panel p{lo, hi, kronrod * half, std::fabs((kronrod - gauss) * half)};
  asc *= std::fabs(half);
  if (asc != 0.0 && p.error != 0.0) {
    p.error = asc * std::min(1.0, std::pow(200.0 * p.error / asc, 1.5));
  }
  return p;
}

// Integral of f over [0, end) (end may be infinite) to relative tolerance tol.
// Returns 1 when the panel or bisection budget runs out.
int integrate(const Integrand& f, double end, double width, double tol, double* result) {
  std::vector<Panel> panels;
  double total = 0.0;
  double lo = 0.0;
  double w = width;
  for (int k = 0;; ++k) {
    if (k >= 2000) return 1;
    const double hi = std::min(lo + w, end);
    const Panel p = gauss_kronrod(f, lo, hi);
    panels.push_back(p);
    total += p.value;
    if (hi >= end) break;
    // Past the peak the log integrand is concave (or, in the upper tail for shapes
    // below 1, falls at least like e^-tau), so the rest is at most f(hi)/|slope|.
    const double s = f.slope(hi);
    if (s < 0.0) {
      const double rest = f.value(hi) / std::min(1.0, -s);
      if (rest <= 0.01 * tol * total) break;
    }
    lo = hi;
    w *= 2.0;
  }
  std::make_heap(panels.begin(), panels.end());
  for (int bisections = 0;; ++bisections) {
    double value = 0.0, error = 0.0;
    for (const Panel& p : panels) {
      value += p.value;
      error += p.error;
    }
    if (error <= tol * std::fabs(value)) {
      *result = value;
      return 0;
    }
    if (bisections >= 5000) return 1;
    std::pop_heap(panels.begin(), panels.end());
    const Panel worst = panels.back();
    panels.pop_back();
    const double mid = 0.5 * (worst.lo + worst.hi);
    if (!(mid > worst.lo && mid < worst.hi)) return 1;  // cannot be split further
    panels.push_back(gauss_kronrod(f, worst.lo, mid));
    std::push_heap(panels.begin(), panels.end());
    panels.push_back(gauss_kronrod(f, mid, worst.hi));
    std::push_heap(panels.begin(), panels.end());
  }
}

}  // namespace

int zintgam(GammaRequest* r) {
  const double x = r->x;
  const double a = r->a;
  if (!(x > 0.0) || !(a > 0.0) || !std::isfinite(x)) return 1;
  const double tol = request_tolerance(r);

  // The lower tail for x <= a (with the shape raised by one below 1, which removes
  // the singularity at 0), the upper tail otherwise.
  const bool p_direct = x <= a;
  const bool raised = p_direct && a < 1.0;
  const double a_used = raised ? a + 1.0 : a;
  r->a_minus_1 = a_used - 1.0;
  const Integrand f{x, a_used - 1.0, p_direct, (x - a_used) + 1.0};

  // Natural width: the slope of the log integrand at x, or its curvature near the mode.
  const double s0 = std::fabs(f.slope(0.0));
  const double c0 = std::sqrt(std::fabs(a_used - 1.0)) / x;
  double width = 1.0 / std::max({s0, c0, 1e-300});
  if (p_direct) width = std::min(width, x);

  double integral;
  if (integrate(f, p_direct ? x : HUGE_VAL, width, tol, &integral) != 0) return 1;
  if (!(integral > 0.0)) return 1;
  const double ell = velmora_probability::gamma_log_density(x, a_used);
  finish(r, p_direct, std::log(integral) + ell, ell, raised, a);
  return 0;
}

int zbsgam(GammaRequest* r) {
  using namespace velmora_probability;
  const double x = r->x;
  const double a = r->a;
  if (!(x > 0.0) || !(a > 0.0)) return 1;
  // The series and the continued fractions are always summed to full precision:
  // their stopping rules (last term, or change between convergents, relative to
  // the sum) are no bound on the error, and at a coarse request tolerance such as
  // 1e-5 the result would miss it by up to three orders of magnitude near x = a
  // for large shapes (slow continued fraction) and for small shapes (where the
  // other tail, 1 - the computed one, is the small one). What does not converge
  // within the caps goes to zintgam, which honours the request's tolerance.
  const double tol = kSeriesTolerance;

  const bool raised = a < 1.0;
  const double a_used = raised ? a + 1.0 : a;
  r->a_minus_1 = a_used - 1.0;
  const double ell = gamma_log_density(x, a_used);
  const bool p_direct = x <= a_used || x <= 1.0;

  double s;
  if (a_used < 1e9) {
    const int status = p_direct ? gamma_series(x, a_used, tol, &s)
                                : gamma_legendre_cf(x, a_used, tol, &s);
    if (status != 0) return 1;
  } else if (std::fabs(x - a_used) <= 0.7 * std::sqrt(a_used) + 0.02 * a_used) {
    // Wilson-Hilferty: ln P and ln Q are the normal log tails at u.
    const double big_a = 9.0 * a_used;
    const double u = (std::cbrt(x / a_used) - 1.0 + 1.0 / big_a) * std::sqrt(big_a);
    double lp, lq, ld;
    if (zlognrm(u, &lp, &lq, &ld) != 0) return 1;
    r->log_p = lp;
    r->log_q = lq;
    r->log_density = ell;
    return 0;
  } else {
    const int status = p_direct ? gamma_series_cf(x, a_used, tol, &s)
                                : gamma_legendre_cf(x, a_used, tol, &s);
    if (status != 0) return 1;
  }
  if (!(s > 0.0)) return 1;
  finish(r, p_direct, std::log(s) + ell, ell, raised, a);
  return 0;
}

int zloggam(GammaRequest* r) {
  r->log_p = r->log_q = r->log_density = kMissing;
  if (r->mode != 1) return 1;
  const double x = r->x;
  const double a = r->a;
  if (!(x >= 0.0) || !(a > 1e-09)) return 1;
  r->a_minus_1 = a - 1.0;
  if (x == 0.0) {
    r->log_p = -kMaxDouble;
    r->log_q = 0.0;
    r->log_density = a > 1.0 ? -kMaxDouble : (a < 1.0 ? kMaxDouble : 0.0);
    return 0;
  }

  int status;
  if (x / a >= 100.0 && a >= 0.5) {
    // Asymptotic series Q(a, x) = x^(a-1) e^-x / Gamma(a) * (1 + S),
    // S = sum_n (a-1)(a-2)...(a-n) / x^n, while its terms still fall.
    double s = 0.0, t = 1.0;
    int n = 0;
    for (;;) {
      ++n;
      t *= (n - a) / x;
      s += (n % 2 == 1) ? -t : t;
      if (std::fabs(t) <= 1e-12 * std::fabs(s) || n >= 100) break;
    }
    if (n >= 99) {
      status = zintgam(r);
    } else {
      const double base = (a - 1.0) * std::log(x) - zlgamma(a) - x;
      r->log_density = base;
      r->log_q = s == -1.0 ? kLogZero : base + zln1px(s);
      r->log_p = log1m_exp(r->log_q);
      status = 0;
    }
  } else {
    status = zbsgam(r);
    if (status != 0) status = zintgam(r);
  }
  if (status != 0) return status;
  // A log probability above 0 (or not a number) is a failure.
  if (!(r->log_p <= 0.0) || !(r->log_q <= 0.0)) return 1;
  return 0;
}

int zpoiss(PoissonRequest* r) {
  r->log_cdf = r->log_sdf = kMissing;
  if (r->mode != 1) return 1;
  const double mu = r->mean;
  const std::int64_t k = r->k;
  if (!(mu > 0.0) || k < 0) return 1;

  if (k <= 2) {
    double log_cdf;
    if (k == 0) {
      log_cdf = -mu;
    } else if (k == 1) {
      log_cdf = zln1px(mu) - mu;  // ln(e^-mu (1 + mu))
    } else {
      log_cdf = zln1px(mu * (0.5 * mu + 1.0)) - mu;  // ln(e^-mu (1 + mu + mu^2/2))
    }
    const double t = std::exp(log_cdf);
    if (t < 1.0) {
      r->log_cdf = log_cdf;
      r->log_sdf = zln1px(-t);
      return 0;
    }
    // P(X <= k) rounds to 1: the upper tail needs the incomplete gamma.
  }

  GammaRequest g{};
  g.mode = 1;
  g.x = mu;
  g.a = static_cast<double>(k) + 1.0;
  g.tolerance = r->tolerance;
  const int status = zloggam(&g);
  if (status != 0) return status;
  r->log_cdf = g.log_q;
  r->log_sdf = g.log_p;
  return 0;
}
