// Poisson log tails (zpoiss) and the log-scale incomplete gamma (zloggam, zbsgam,
// zintgam).
#include <gtest/gtest.h>

#include <cmath>

#include "tests/probability/accuracy.h"
#include "tests/probability/reference_values.h"
#include "velmora/probability/probability.h"

namespace {

using accuracy::error;
using accuracy::Worst;

bool is_missing(double v) { return v != v; }

GammaRequest gamma_request(double a, double x, double tolerance) {
  GammaRequest g{};
  g.mode = 1;
  g.a = a;
  g.x = x;
  g.tolerance = tolerance;
  return g;
}

PoissonRequest poisson_request(std::int64_t k, double mean, double tolerance) {
  PoissonRequest r{};
  r.mode = 1;
  r.k = k;
  r.mean = mean;
  r.tolerance = tolerance;
  return r;
}

// Log probabilities are compared with accuracy::error(.., floor = 1): the relative
// error of the probability while |ln T| <= 1, the relative error of ln T beyond.
TEST(Poisson, LogTailsMatchReference) {
  Worst w("zpoiss (tolerance 1e-14)"), w5("zpoiss (tolerance 1e-5)");
  for (const auto& r : refs::kPoisson) {
    PoissonRequest q = poisson_request(r.k, r.mean, 1e-14);
    ASSERT_EQ(zpoiss(&q), 0) << r.k << " " << r.mean;
    w.add(error(q.log_cdf, r.log_cdf, 1.0), double(r.k), r.mean);
    w.add(error(q.log_sdf, r.log_sdf, 1.0), double(r.k), r.mean);
    PoissonRequest q5 = poisson_request(r.k, r.mean, 1e-5);
    ASSERT_EQ(zpoiss(&q5), 0) << r.k << " " << r.mean;
    w5.add(error(q5.log_cdf, r.log_cdf, 1.0), double(r.k), r.mean);
    w5.add(error(q5.log_sdf, r.log_sdf, 1.0), double(r.k), r.mean);
  }
  // The closed forms for k <= 2 form 1 - P(X <= k) by subtraction: at mean 1e-3 and
  // k = 2 the upper tail 1.7e-10 keeps about 1e-16 / 1.7e-10 of relative accuracy.
  EXPECT_LE(w.value(), 2e-8);
  EXPECT_LE(w5.value(), 2e-8);
}

// P(X <= k) = Q(k + 1, mean) and P(X > k) = P(k + 1, mean), against the ordinary
// incomplete gamma; the two tails add up to 1.
TEST(Poisson, TailsAreIncompleteGammas) {
  for (std::int64_t k : {0, 1, 2, 3, 7, 20, 150}) {
    for (double mean : {0.05, 1.0, 4.5, 30.0, 160.0}) {
      PoissonRequest q = poisson_request(k, mean, 1e-14);
      ASSERT_EQ(zpoiss(&q), 0);
      double P, Q, D;
      ASSERT_EQ(zigamma(mean, double(k) + 1.0, &P, &Q, &D), 0);
      if (Q > 1e-300) {
        EXPECT_LE(error(std::exp(q.log_cdf), Q), 2e-12) << k << " " << mean;
      }
      if (P > 1e-300) {
        EXPECT_LE(error(std::exp(q.log_sdf), P), 2e-12) << k << " " << mean;
      }
      EXPECT_NEAR(std::exp(q.log_cdf) + std::exp(q.log_sdf), 1.0, 4e-16) << k << " " << mean;
    }
  }
}

// Every route of the log incomplete gamma against the decimal references: zloggam
// (asymptotic series, zbsgam, zintgam as it chooses), and the quadrature zintgam on
// its own at the same points. For a < 1e9 what remains is mostly the continued
// fraction, whose stopping rule (successive convergents within 5.6e-16) stops early
// where it converges slowly, just above x = a for large a (4.7e-13 at a = 1e8).
// For a >= 1e9 near the centre zbsgam uses the Wilson-Hilferty approximation
// without correction: 1.65e-8 relative in ln P = -450 at 30 standard deviations
// below the centre, i.e. 7e-6 relative in P.
TEST(LogGamma, AllRoutesMatchReference) {
  Worst w("zloggam (a < 1e9)"), w_wh("zloggam (a >= 1e9)"), wd("zloggam log density");
  Worst wi("zintgam (tolerance 1e-14)");
  for (const auto& r : refs::kIncGamma) {
    GammaRequest g = gamma_request(r.a, r.x, 1e-14);
    ASSERT_EQ(zloggam(&g), 0) << "a=" << r.a << " x=" << r.x;
    Worst& wt = r.a >= 1e9 ? w_wh : w;
    wt.add(error(g.log_p, r.log_p, 1.0), r.a, r.x);
    wt.add(error(g.log_q, r.log_q, 1.0), r.a, r.x);
    wd.add(error(g.log_density, r.log_density, 1.0), r.a, r.x);

    GammaRequest gi = gamma_request(r.a, r.x, 1e-14);
    ASSERT_EQ(zintgam(&gi), 0) << "a=" << r.a << " x=" << r.x;
    wi.add(error(gi.log_p, r.log_p, 1.0), r.a, r.x);
    wi.add(error(gi.log_q, r.log_q, 1.0), r.a, r.x);
  }
  EXPECT_LE(w.value(), 6e-13);
  EXPECT_LE(w_wh.value(), 2e-8);
  EXPECT_LE(wd.value(), 5e-14);
  EXPECT_LE(wi.value(), 5e-14);
}

TEST(Poisson, EdgeCases) {
  PoissonRequest k0 = poisson_request(0, 2.0, 1e-5);
  PoissonRequest k1 = poisson_request(1, 2.0, 1e-5);
  PoissonRequest tiny = poisson_request(5, 1e-300, 1e-5);
  PoissonRequest tiny0 = poisson_request(0, 1e-300, 1e-5);
  PoissonRequest far = poisson_request(10, 1000.0, 1e-5);
  const int s0 = zpoiss(&k0), s1 = zpoiss(&k1), st = zpoiss(&tiny), st0 = zpoiss(&tiny0),
            sf = zpoiss(&far);
  struct Case {
    const char* what;
    double got, want, rel_tol;
  } cases[] = {
      {"mean 2, k 0: status", double(s0), 0.0, 0.0},
      {"mean 2, k 0: log_cdf = -2", k0.log_cdf, -2.0, 0.0},
      {"mean 2, k 0: log_sdf = ln(1 - e^-2)", k0.log_sdf, std::log1p(-std::exp(-2.0)), 2e-16},
      {"mean 2, k 1: status", double(s1), 0.0, 0.0},
      {"mean 2, k 1: log_cdf = ln 3 - 2", k1.log_cdf, std::log(3.0) - 2.0, 2e-16},
      {"mean 2, k 1: log_sdf = ln(1 - 3 e^-2)", k1.log_sdf, std::log1p(-3.0 * std::exp(-2.0)),
       3e-16},
      {"mean 1e-300, k 5: status", double(st), 0.0, 0.0},
      // ln(mean^6 / 6!) (the next term is smaller by a factor 1e-300).
      {"mean 1e-300, k 5: log_sdf", tiny.log_sdf, 6.0 * std::log(1e-300) - std::log(720.0),
       1e-15},
      {"mean 1e-300, k 5: log_cdf is 0", tiny.log_cdf, 0.0, 0.0},
      // e^-mean rounds to 1 here; the upper tail ln(1 - e^-mean) = ln(mean) comes from
      // the incomplete gamma rather than from ln(1 - 1).
      {"mean 1e-300, k 0: status", double(st0), 0.0, 0.0},
      {"mean 1e-300, k 0: log_sdf = ln mean", tiny0.log_sdf, std::log(1e-300), 1e-15},
      {"mean 1e-300, k 0: log_cdf = -mean", tiny0.log_cdf, -1e-300, 1e-12},
      {"mean 1000, k 10: status", double(sf), 0.0, 0.0},
      {"mean 1000, k 10: log_cdf", far.log_cdf, -946.0168196296328, 2e-16},  // decimal sum
      {"mean 1000, k 10: log_sdf", far.log_sdf, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    if (c.rel_tol == 0.0) {
      EXPECT_EQ(c.got, c.want) << c.what;
    } else {
      EXPECT_LE(error(c.got, c.want), c.rel_tol) << c.what << ": " << c.got;
    }
  }

  // Failures leave both results missing.
  struct Bad {
    const char* what;
    PoissonRequest r;
  } bad[] = {
      {"mean 0", poisson_request(3, 0.0, 1e-5)},
      {"mean < 0", poisson_request(3, -1.0, 1e-5)},
      {"mean NaN", poisson_request(3, NAN, 1e-5)},
      {"k = -1", poisson_request(-1, 2.0, 1e-5)},
  };
  for (Bad& b : bad) {
    EXPECT_NE(zpoiss(&b.r), 0) << b.what;
    EXPECT_TRUE(is_missing(b.r.log_cdf) && is_missing(b.r.log_sdf)) << b.what;
  }
  PoissonRequest other_mode = poisson_request(3, 2.0, 1e-5);
  other_mode.mode = 2;
  EXPECT_NE(zpoiss(&other_mode), 0);
}

TEST(LogGamma, EdgeCases) {
  GammaRequest g = gamma_request(2.5, 0.0, 0.0);
  ASSERT_EQ(zloggam(&g), 0);
  EXPECT_EQ(g.log_p, -1.7976931348623157e308);
  EXPECT_EQ(g.log_q, 0.0);
  EXPECT_EQ(g.log_density, -1.7976931348623157e308);
  g = gamma_request(0.5, 0.0, 0.0);
  ASSERT_EQ(zloggam(&g), 0);
  EXPECT_EQ(g.log_density, 1.7976931348623157e308);
  g = gamma_request(1.0, 0.0, 0.0);
  ASSERT_EQ(zloggam(&g), 0);
  EXPECT_EQ(g.log_density, 0.0);

  for (GammaRequest bad : {gamma_request(1e-9, 1.0, 0.0), gamma_request(2.0, -1.0, 0.0),
                           gamma_request(0.0, 1.0, 0.0), gamma_request(NAN, 1.0, 0.0)}) {
    EXPECT_NE(zloggam(&bad), 0) << bad.a << " " << bad.x;
  }
  GammaRequest other_mode = gamma_request(2.0, 1.0, 0.0);
  other_mode.mode = 2;
  EXPECT_NE(zloggam(&other_mode), 0);

  // The asymptotic series (x/a >= 100) against the same quantities from the quadrature.
  for (auto [a, x] : {std::pair{0.5, 80.0}, std::pair{3.0, 500.0}, std::pair{1e4, 2e6}}) {
    GammaRequest s = gamma_request(a, x, 1e-15);
    GammaRequest q = gamma_request(a, x, 1e-15);
    ASSERT_EQ(zloggam(&s), 0) << a << " " << x;
    ASSERT_EQ(zintgam(&q), 0) << a << " " << x;
    EXPECT_LE(error(s.log_p, q.log_p, 1.0), 1e-13) << a << " " << x;
    EXPECT_LE(error(s.log_q, q.log_q, 1.0), 1e-13) << a << " " << x;
  }
  // Shapes just above the lower limit 1e-9 work, with the accuracy the raised shape
  // allows: Q = 1 - P for x <= 1 keeps 1.1e-16 / Q, and Q(a+1) - density(a+1) for
  // x > 1 loses about log10(x/a) digits (the quadrature has neither loss).
  for (auto [x, bound] : {std::pair{0.5, 5e-9}, std::pair{30.0, 1e-6}}) {
    GammaRequest s = gamma_request(2e-9, x, 1e-15);
    GammaRequest q = gamma_request(2e-9, x, 1e-15);
    ASSERT_EQ(zloggam(&s), 0) << x;
    ASSERT_EQ(zintgam(&q), 0) << x;
    EXPECT_LE(error(s.log_p, q.log_p, 1.0), 1e-15) << x;
    EXPECT_LE(error(s.log_q, q.log_q, 1.0), bound) << x;
  }
}

}  // namespace
