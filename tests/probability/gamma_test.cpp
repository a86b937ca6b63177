// Gamma and chi-square functions: ln Gamma, the incomplete gamma and density, the
// chi-square quantile zqc.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/probability/accuracy.h"
#include "tests/probability/reference_values.h"
#include "velmora/probability/probability.h"

namespace {

using accuracy::error;
using accuracy::Worst;

// Shapes for which the series (2000 terms) or the continued fraction (1000 steps)
// cannot converge near the centre, so that zigamma and zqc report failure there and
// callers take the log-scale routines or zqcl.
bool shape_beyond_iteration_caps(double a) { return a >= 5e4 && a < 1e9; }

TEST(Gamma, LnGammaMatchesReference) {
  Worst w("zlgamma");
  for (const auto& r : refs::kLnGamma) w.add(error(zlgamma(r.x), r.y), r.x);
  // The reduction to [1, 2] multiplies up to 13 factors below 15; Stirling above.
  EXPECT_LE(w.value(), 6e-15);
}

// Near its zeros at 1 and 2. Expected values: the Taylor series
// ln Gamma(1 + d) = -gamma d + sum_{k>=2} (-1)^k zeta(k) d^k / k and
// ln Gamma(2 + d) = (1 - gamma) d + sum_{k>=2} (-1)^k (zeta(k) - 1) d^k / k to d^5,
// at offsets d = +-2^-j, for which 1 + d and 2 + d are exact doubles. Above 1 and
// around 2 the rational approximation in b - 1 or b - 2 keeps full relative
// precision. Just below 1 the reduction forms ln(1/x) + ln Gamma(x + 1), two terms
// that nearly cancel, so there only the absolute error is small: at most the
// rounding of 1/x, 1.1e-16 (8.7e-19 at these points).
TEST(Gamma, LnGammaNearItsZeros) {
  const double euler = 0.5772156649015329;
  const double zeta[6] = {0, 0, 1.6449340668482264, 1.2020569031595942, 1.0823232337111382,
                          1.0369277551433699};
  Worst wrel("zlgamma near 1+ and 2 (relative)"), wabs("zlgamma near 1- (absolute)");
  for (int j : {10, 20, 30, 40, 50}) {
    for (double sign : {1.0, -1.0}) {
      const double d = sign * std::ldexp(1.0, -j);
      double at1 = -euler * d, at2 = (1.0 - euler) * d, power = -d;
      for (int k = 2; k <= 5; ++k) {
        power *= -d;  // (-1)^k d^k
        at1 += zeta[k] * power / k;
        at2 += (zeta[k] - 1.0) * power / k;
      }
      if (d > 0) {
        wrel.add(error(zlgamma(1.0 + d), at1), 1.0 + d);
      } else {
        wabs.add(std::fabs(zlgamma(1.0 + d) - at1), 1.0 + d);
      }
      wrel.add(error(zlgamma(2.0 + d), at2), 2.0 + d);
    }
  }
  EXPECT_LE(wrel.value(), 2e-15);
  EXPECT_LE(wabs.value(), 1.2e-16);
}

// P, Q and the density against decimal-precision references. For a < 1e9 the series
// and the continued fraction are summed to 5.6e-16; what remains is
//  - the log density through ln Gamma when |x/a - 1| > 0.3, whose terms (a-1) ln x,
//    x and ln Gamma(a) cancel: about a ln a * 1.1e-16 (8.6e-12 at a = 1e4, x = 1.3e4);
//  - shapes below 1 with x > 1, where Q(a) = Q(a+1) - density(a+1) loses about
//    log10(x/a) digits (1.3e-11 at a = 1e-3, x = 30).
// For a >= 1e9 the corrected Wilson-Hilferty approximation bounds the accuracy
// (relative error ~4e-9 at 30 standard deviations).
TEST(Gamma, IncompleteGammaMatchesReference) {
  Worst wp("zigamma P (a < 1e9)"), wq("zigamma Q (a < 1e9)"), wd("zigamma D");
  Worst wp_wh("zigamma P (a >= 1e9)"), wq_wh("zigamma Q (a >= 1e9)");
  int failures = 0;
  for (const auto& r : refs::kIncGamma) {
    double P, Q, D;
    if (zigamma(r.x, r.a, &P, &Q, &D) != 0) {
      EXPECT_TRUE(shape_beyond_iteration_caps(r.a)) << "a=" << r.a << " x=" << r.x;
      ++failures;
      continue;
    }
    const bool wh = r.a >= 1e9;
    if (r.log_p > -700) (wh ? wp_wh : wp).add(error(P, std::exp(r.log_p)), r.a, r.x);
    if (r.log_q > -700) (wh ? wq_wh : wq).add(error(Q, std::exp(r.log_q)), r.a, r.x);
    if (std::fabs(r.log_density) < 700) wd.add(error(D, std::exp(r.log_density)), r.a, r.x);
    EXPECT_NEAR(P + Q, 1.0, 2.3e-16);
  }
  EXPECT_GT(failures, 0);  // the caps are real: large shapes near the centre fail
  EXPECT_LE(wp.value(), 1.2e-12);
  EXPECT_LE(wq.value(), 1.5e-11);
  EXPECT_LE(wd.value(), 1e-11);
  EXPECT_LE(wp_wh.value(), 4e-9);
  EXPECT_LE(wq_wh.value(), 5e-9);
}

// Analytic special cases: Q(1, x) = e^-x, P(1/2, x) = erf(sqrt x), and the
// recurrence P(a+1, x) = P(a, x) - D(a+1, x) with D(a+1, x) = D(a, x) x / a, which
// crosses the raise of shapes below 1.
TEST(Gamma, IncompleteGammaIdentities) {
  double P, Q, D;
  for (double x : {1e-8, 0.01, 0.5, 1.0, 3.0, 20.0, 300.0}) {
    ASSERT_EQ(zigamma(x, 1.0, &P, &Q, &D), 0);
    EXPECT_LE(error(Q, std::exp(-x)), 5e-15) << x;
    EXPECT_LE(error(D, std::exp(-x)), 5e-15) << x;
  }
  for (double x : {1e-6, 0.01, 0.3, 1.0, 2.0, 9.0, 25.0}) {
    ASSERT_EQ(zigamma(x, 0.5, &P, &Q, &D), 0);
    EXPECT_LE(error(P, zferf(std::sqrt(x))), 1e-15) << x;
    // Q(1/2, x) is Q(3/2, x) - density: about log10(2x) digits go (4.3e-14 at x = 25).
    EXPECT_LE(error(Q, zferfc(std::sqrt(x))), 1e-13) << x;
  }
  for (double a : {0.2, 0.7, 1.3, 4.5, 60.0}) {
    for (double x : {0.1, 0.9, 2.5, 10.0}) {
      double P1, Q1, D1;
      ASSERT_EQ(zigamma(x, a, &P, &Q, &D), 0);
      ASSERT_EQ(zigamma(x, a + 1.0, &P1, &Q1, &D1), 0);
      EXPECT_NEAR(P1, P - D1, 1e-15) << a << " " << x;
      EXPECT_LE(error(D1, D * x / a), 1e-13) << a << " " << x;
    }
  }
}

// The chi-square quantile: Newton steps stop once P is within 1e-7 q of p, and the
// answer is one step further. That last step is exact only to second order: for
// tiny df, whose distribution function rises like x^(df/2), it leaves up to 2.3e-11
// (df = 1e-3, p = 0.9). Near p = 1 the quantile is limited by P = 1 - Q being
// rounded to 1.1e-16 absolutely, i.e. by 1.1e-16 / (x density) relative (3.4e-11
// at p = 1 - 1e-7, df = 0.01).
TEST(Gamma, ChiSquareQuantileMatchesReference) {
  Worst w("zqc"), w_top("zqc (p > 0.9999)");
  for (const auto& r : refs::kChiSquareQuantile) {
    double x;
    const int status = zqc(&x, r.p, r.df);
    if (r.df >= 1e14) {
      EXPECT_EQ(status, 1) << "df=" << r.df;
      continue;
    }
    if (status != 0) {
      EXPECT_TRUE(shape_beyond_iteration_caps(r.df / 2)) << "p=" << r.p << " df=" << r.df;
      continue;
    }
    (r.p > 0.9999 ? w_top : w).add(error(x, r.x), r.p, r.df);
  }
  EXPECT_LE(w.value(), 3e-11);
  EXPECT_LE(w_top.value(), 4e-11);
}

TEST(Gamma, EdgeCases) {
  double out = -1.0, P = 0, Q = 0, D = 0;
  struct Case {
    const char* what;
    double got, want, rel_tol;
  } cases[] = {
      // 11.143286781877796 = scipy.stats.chi2.ppf(0.975, 4); df = 2 is analytic,
      // x = -2 ln(1 - p).
      {"zqc(0.975, 4)", (zqc(&out, 0.975, 4.0), out), 11.143286781877796, 1e-15},
      {"zqc(0.025, 2)", (zqc(&out, 0.025, 2.0), out), -2.0 * std::log(0.975), 2e-15},
      {"zqc(0, df) is 0", (zqc(&out, 0.0, 3.0), out), 0.0, 0.0},
      {"zqc(0, df) succeeds", double(zqc(&out, 0.0, 3.0)), 0.0, 0.0},
      {"zqc p = 0.9999999999999 fails", double(zqc(&out, 0.9999999999999, 4.0)), 1.0, 0.0},
      {"zqc p = 0.99999999999995 fails", double(zqc(&out, 0.99999999999995, 4.0)), 1.0, 0.0},
      {"zqc p = 1 fails", double(zqc(&out, 1.0, 4.0)), 1.0, 0.0},
      {"zqc p < 0 fails", double(zqc(&out, -0.1, 4.0)), 1.0, 0.0},
      {"zqc df = 0 fails", double(zqc(&out, 0.5, 0.0)), 1.0, 0.0},
      {"zqc df < 0 fails", double(zqc(&out, 0.5, -2.0)), 1.0, 0.0},
      {"zqc df = 1e14 fails", double(zqc(&out, 0.5, 1e14)), 1.0, 0.0},
      {"zqc p = 1 - 1e-8 works", double(zqc(&out, 0.99999999, 4.0)), 0.0, 0.0},
      {"zigamma(0, 1) status", double(zigamma(0.0, 1.0, &P, &Q, &D)), 0.0, 0.0},
      {"zigamma(0, 1) P", P, 0.0, 0.0},
      {"zigamma(0, 1) Q", Q, 1.0, 0.0},
      {"zigamma(0, 1) D", D, 1.0, 0.0},
      {"zigamma(0, 3) D", (zigamma(0.0, 3.0, &P, &Q, &D), D), 0.0, 0.0},
      // The density of shapes below 1 is unbounded at 0: reported as the largest double.
      {"zigamma(0, 0.5) D", (zigamma(0.0, 0.5, &P, &Q, &D), D), 1.7976931348623157e308, 0.0},
      {"zigamma(x, 0) P", (zigamma(2.0, 0.0, &P, &Q, &D), P), 1.0, 0.0},
      {"zigamma(x, 0) Q", Q, 0.0, 0.0},
      {"zigamma a < 0 fails", double(zigamma(1.0, -1.0, &P, &Q, &D)), 1.0, 0.0},
      {"zigamma a < 0: P = -2", P, -2.0, 0.0},
      {"zigamma a < 0: Q = -2", Q, -2.0, 0.0},
      {"zigamma a < 0: D = 0", D, 0.0, 0.0},
      {"zigamma x < 0 fails", double(zigamma(-1.0, 1.0, &P, &Q, &D)), 1.0, 0.0},
      {"zigamma x NaN fails", double(zigamma(NAN, 1.0, &P, &Q, &D)), 1.0, 0.0},
      {"zigamma x infinite: P", (zigamma(HUGE_VAL, 3.0, &P, &Q, &D), P), 1.0, 0.0},
      {"zigamma x infinite: Q", Q, 0.0, 0.0},
      {"zlgamma(1) is exactly 0", zlgamma(1.0), 0.0, 0.0},
      {"zlgamma(2) is exactly 0", zlgamma(2.0), 0.0, 0.0},
      {"zlgamma(0.5) = ln sqrt(pi)", zlgamma(0.5), 0.5723649429247001, 2e-16},
      {"zlgamma(0) = -99", zlgamma(0.0), -99.0, 0.0},
      {"zlgamma(-3) = -99", zlgamma(-3.0), -99.0, 0.0},
      {"zlgamma(14.5), half-integer", zlgamma(14.5), 23.86276584168909, 2e-15},
      // Stirling correction ln Gamma(x) - ((x - 1/2) ln x - x + ln sqrt(2 pi)), in 50-digit
      // decimal arithmetic (tools/probability_refs.py's dec_lgamma); six terms of the
      // series leave about 1e-18 at x = 15.
      {"zlgbern(15)", zlgbern(15.0), 0.0055547335519628014, 1e-15},
      {"zlgbern(20)", zlgbern(20.0), 0.0041663196919969225, 1e-15},
  };
  for (const Case& c : cases) {
    if (c.rel_tol == 0.0) {
      EXPECT_EQ(c.got, c.want) << c.what;
    } else {
      EXPECT_LE(error(c.got, c.want), c.rel_tol) << c.what << ": " << c.got;
    }
  }
}

}  // namespace
