// Noncentral chi-square: ln P and ln Q of the distribution function, and its quantile
// by a search on the logit ln P - ln Q; zqcl, the chi-square quantile through the
// same search with noncentrality 0.
//
// Method:
//   probability  noncentrality 0: the log incomplete gamma of shape df/2 at x/2.
//                Noncentrality lambda > 0: the Poisson(lambda/2) mixture of central
//                chi-squares with df + 2j degrees of freedom, summed on the log scale
//                outwards from the Poisson mode until bounds on the remaining terms
//                (the tails are monotone in j and the Poisson weights log-concave) fall
//                below the tolerance.
//   quantile     Patnaik's two-moment central approximation kappa * chi2(df*) gives the
//                start, itself found by bracketing and secant steps on the central
//                distribution; then bracketing by factors 0.7 and 1.5 and secant steps
//                in (ln x, logit) on the full distribution.
// Accuracy: the logit at the returned point matches ln(p/(1-p)) to 1.05e-8 relative,
//   or the last secant step moved x by less than 1.05e-8 relative: quantiles to a
//   few units of 1e-9, less where the logit rises slowly with ln x (6e-8 for
//   df = 0.5 with noncentrality); probabilities to the tolerance of the request.
//   The measured worst errors are in tests/probability.
// References: P. B. Patnaik, "The non-central chi-square and F-distributions and their
//   applications", Biometrika 36 (1949) 202-232; E. B. Wilson & M. M. Hilferty (1931);
//   Johnson, Kotz & Balakrishnan, Continuous Univariate Distributions 2, ch. 29
//   (Poisson mixture representation).
#include <algorithm>
#include <cmath>

#include "velmora/probability/gamma_internal.h"
#include "velmora/probability/probability.h"

namespace {

constexpr double kMinTolerance = 8.881784197001256e-16;
constexpr double kMinNormal = 2.225073858507202e-308;
constexpr double kConverged = 1.053671212772351e-08;
constexpr double kMaxP = 0.9999999894632878;
constexpr double kMaxDf = 9007199254740992.0;  // 2^53
constexpr int kMaxMixtureTerms = 1000000;

// Running log of a sum of exponentials.
struct LogSum {
  double ref = -HUGE_VAL;  // log of the scale
  double sum = 0.0;        // sum / e^ref
  void add(double v) {
    if (!(v > -HUGE_VAL)) return;
    if (v > ref) {
      sum = sum * std::exp(ref - v) + 1.0;
      ref = v;
    } else {
      sum += std::exp(v - ref);
    }
  }
  double log() const { return sum > 0.0 ? ref + std::log(sum) : -HUGE_VAL; }
};

int central_log_probabilities(double x, double df, double tol, double* lp, double* lq) {
  GammaRequest g{};
  g.mode = 1;
  g.x = 0.5 * x;
  g.a = 0.5 * df;
  g.tolerance = tol;
  if (zloggam(&g) != 0) return 1;
  *lp = g.log_p;
  *lq = g.log_q;
  return 0;
}

// Poisson(m) mixture of central tails: P = sum_j w_j P(a + j, y), likewise Q.
int mixture_log_probabilities(double y, double a, double m, double tol, double* lp,
                              double* lq) {
  using velmora_probability::gamma_log_density;
  LogSum sp, sq;
  const double log_tol = std::log(0.1 * tol);
  const double j0 = std::floor(m);
  int terms = 0;

  // One term: log weight ln(m^j e^-m / j!) and the central log tails at shape a + j.
  auto term = [&](double j, double* lw, double* tp, double* tq) {
    GammaRequest g{};
    g.mode = 1;
    g.x = y;
    g.a = a + j;
    g.tolerance = tol;
    if (zloggam(&g) != 0) return 1;
    *lw = gamma_log_density(m, j + 1.0);
    *tp = g.log_p;
    *tq = g.log_q;
    return 0;
  };

  // Upwards from the mode: P(a + j, y) falls with j, so the P terms beyond j are at
  // most P_j times the Poisson tail beyond j; the Q terms at most that tail.
  for (double j = j0;; j += 1.0) {
    if (++terms > kMaxMixtureTerms) return 1;
    double lw, tp, tq;
    if (term(j, &lw, &tp, &tq) != 0) return 1;
    sp.add(lw + tp);
    sq.add(lw + tq);
    const double r = m / (j + 2.0);  // ratio of consecutive weights beyond j + 1
    if (r < 1.0) {
      const double log_tail = lw + std::log(m / (j + 1.0)) - std::log1p(-r);  // >= sum w_i, i > j
      const bool p_done = log_tail + tp <= log_tol + sp.log();
      const bool q_done = log_tail <= log_tol + sq.log();
      if (p_done && q_done) break;
    }
  }
  // Downwards: Q(a + j, y) falls as j falls, so the Q terms below j are at most Q_j
  // times the Poisson mass below j; the P terms at most that mass.
  for (double j = j0 - 1.0; j >= 0.0; j -= 1.0) {
    if (++terms > kMaxMixtureTerms) return 1;
    double lw, tp, tq;
    if (term(j, &lw, &tp, &tq) != 0) return 1;
    sp.add(lw + tp);
    sq.add(lw + tq);
    const double r = (j - 1.0) / m;  // ratio of consecutive weights below j - 1
    if (j == 0.0) break;
    if (r < 1.0) {
      const double log_mass = lw + std::log(j / m) - std::log1p(-std::max(r, 0.0));
      const bool p_done = log_mass <= log_tol + sp.log();
      const bool q_done = log_mass + tq <= log_tol + sq.log();
      if (p_done && q_done) break;
    }
  }
  *lp = std::min(sp.log(), 0.0);
  *lq = std::min(sq.log(), 0.0);
  return 0;
}

// Start value of the quantile search: the Wilson-Hilferty quantile of a gamma of
// shape a at probability p (on the gamma scale), with its normal deviate z.
double wilson_hilferty_start(double p, double a, double* z_out) {
  const double q = std::min(p, 1.0 - p);
  const double t = std::sqrt(-2.0 * std::log(q));
  double z = t - (2.30753 + 0.27061 * t) / (1.0 + t * (0.99229 + 0.04481 * t));
  if (p < 0.5) z = -z;
  if (z_out) *z_out = z;
  const double w = 1.0 - 1.0 / (9.0 * a) + z / std::sqrt(9.0 * a);
  double x = 0.0;
  if (w > 0.0) {
    x = a * w * w * w;
  } else {
    x = std::exp((std::log(a * p) + zlgamma(a)) / a);
  }
  if (x <= 0.0) x = a;
  return x;
}

// Secant point in (ln x, g) towards g = target.
bool secant(double x1, double g1, double x2, double g2, double target, double* x_new) {
  if (g2 == g1) return false;
  *x_new = x1 * std::exp((std::log(x2) - std::log(x1)) * (target - g1) / (g2 - g1));
  return std::isfinite(*x_new) && *x_new > 0.0;
}

bool step_converged(double x_new, double x_old, double x_min_scale) {
  return std::fabs(x_new - x_old) < kConverged * std::max(std::fabs(x_new), x_min_scale);
}

// Quantile of the central chi-square with df degrees of freedom at p, by bracketing
// and secant steps on the logit. Returns 1 on a failed evaluation or when the
// iteration budget runs out.
int central_start(double p, double df, double tol, double x_min_scale, double* out) {
  const double log_p = std::log(p);
  const double target = std::log(p / (1.0 - p));
  double x = wilson_hilferty_start(p, 0.5 * df, nullptr);  // used on the chi-square scale

  double lp, lq;
  if (central_log_probabilities(x, df, tol, &lp, &lq) != 0) return 1;
  int evaluations = 1;
  double x_prev = x, g_prev = lp - lq;
  if (lp != log_p) {
    const bool down = lp > log_p;
    for (;;) {
      if (evaluations >= 50) return 1;
      x_prev = x;
      g_prev = lp - lq;
      x *= down ? 0.7 : 1.5;
      if (central_log_probabilities(x, df, tol, &lp, &lq) != 0) return 1;
      ++evaluations;
      if (down ? lp <= log_p : lp >= log_p) break;
    }
  } else {
    *out = x;
    return 0;
  }
  double x1 = x_prev, g1 = g_prev, x2 = x, g2 = lp - lq;
  for (int step = 0; step < 70; ++step) {
    double x_new;
    if (!secant(x1, g1, x2, g2, target, &x_new)) {
      if (g2 == target) {
        *out = x2;
        return 0;
      }
      return 1;
    }
    if (step_converged(x_new, x2, x_min_scale)) {
      *out = x_new;
      return 0;
    }
    if (central_log_probabilities(x_new, df, tol, &lp, &lq) != 0) return 1;
    x1 = x2;
    g1 = g2;
    x2 = x_new;
    g2 = lp - lq;
  }
  return 1;
}

int quantile(NoncentralRequest* r) {
  const double p = r->p;
  const double df = r->df;
  const double ncp = r->ncp;
  if (!(df > 1e-08) || df > kMaxDf || !(ncp >= 0.0) || !(p > 0.0) || p > kMaxP) return 1;
  const double log_p = std::log(p);
  const double target = std::log(p / (1.0 - p));

  // Patnaik: X ~ kappa * chi2(df_star) with matching first two moments.
  const double kappa = 1.0 + ncp / (df + ncp);
  const double df_star = (df + ncp) / kappa;
  double x_star;
  double x;
  if (central_start(p, df_star, r->tolerance, r->x_min_scale, &x_star) == 0) {
    x = kappa * x_star;
  } else {
    // A crude start, used without the factor kappa; for large df it lies so far
    // below the answer that the bracketing cannot reach it.
    const double z0 = zprobit(p);
    x = std::fabs(1.0 - (2.0 / 9.0) * kappa + z0 * std::sqrt(2.0 * kappa));
  }

  auto evaluate = [&](double at) {
    r->x = at;
    return ComputeTheProbability(r);
  };
  auto logit_converged = [&]() {
    return std::fabs(target - (r->log_p - r->log_q)) < kConverged * std::fabs(target);
  };

  if (evaluate(x) != 0) return 1;
  if (logit_converged()) return 0;
  if (r->log_p == log_p) return 0;

  // Bracket the target by repeated factors.
  const bool down = r->log_p > log_p;
  const double factor = down ? r->down_factor : r->up_factor;
  double x1 = x, g1 = r->log_p - r->log_q;
  double x2 = x1, g2 = g1;
  for (int evaluations = 0; evaluations < 50; ++evaluations) {
    x1 = x2;
    g1 = g2;
    x2 = x1 * factor;
    if (evaluate(x2) != 0) return 1;
    g2 = r->log_p - r->log_q;
    if (logit_converged()) return 0;
    if (down ? r->log_p <= log_p : r->log_p >= log_p) break;
  }
  if (r->log_p == log_p) return 0;

  // Secant steps on the logit against ln x.
  for (int step = 0; step < 70; ++step) {
    double x_new;
    if (!secant(x1, g1, x2, g2, target, &x_new)) {
      r->x = x2;
      return 1;
    }
    if (evaluate(x_new) != 0) return 1;
    if (logit_converged()) return 0;
    if (step_converged(x_new, x2, r->x_min_scale)) return 0;
    x1 = x2;
    g1 = g2;
    x2 = x_new;
    g2 = r->log_p - r->log_q;
  }
  return 1;
}

}  // namespace

int ComputeTheProbability(NoncentralRequest* r) {
  const double x = r->x;
  const double df = r->df;
  const double ncp = r->ncp;
  if (!(x > 0.0) || !(df >= 1e-08) || !(ncp >= 0.0)) return 1;
  double tol = r->tolerance;
  if (!(tol >= kMinTolerance)) tol = kMinTolerance;
  double lp, lq;
  const int status = ncp == 0.0
                         ? central_log_probabilities(x, df, tol, &lp, &lq)
                         : mixture_log_probabilities(0.5 * x, 0.5 * df, 0.5 * ncp, tol, &lp, &lq);
  if (status != 0) return 1;
  r->log_p = lp;
  r->log_q = lq;
  return 0;
}

int zlogcnc(NoncentralRequest* r) {
  if (r->mode <= 0 || r->mode > 15) return 1;
  if ((r->mode & 4) == 0) return 1;  // only the quantile is provided
  if (!(r->tolerance >= kMinTolerance)) r->tolerance = kMinTolerance;
  r->up_factor = 1.5;
  r->down_factor = 0.7;
  r->x_min_scale = std::max(r->x_min_scale, kMinNormal / r->tolerance);
  return quantile(r);
}

int zqcl(double* out, double p, double df) {
  if (!(p >= 0.0) || !(p < 1.0) || !(df > 0.0)) return 1;
  if (p == 0.0) {
    *out = 0.0;
    return 0;
  }
  NoncentralRequest r{};
  r.p = p;
  r.df = df;
  r.ncp = 0.0;
  r.mode = 4;
  if (zlogcnc(&r) != 0) return 1;
  *out = r.x;
  return 0;
}
