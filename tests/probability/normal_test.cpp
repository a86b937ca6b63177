// Normal distribution: erf, erfc, Phi, Phi^-1, log tails, Mills ratio, log1p.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/probability/accuracy.h"
#include "tests/probability/reference_values.h"
#include "velmora/probability/probability.h"

namespace {

using accuracy::error;
using accuracy::Worst;

// Cody's approximations are good to a few units of 1e-16; beyond |x| = 4 the result
// carries the rounding of x^2 inside exp(-x^2) (relative error up to ~x^2 * 1.1e-16).
TEST(Normal, ErfAndErfcMatchReference) {
  Worst werf("zferf"), werfc("zferfc");
  for (const auto& r : refs::kErf) {
    werf.add(error(zferf(r.x), r.erf), r.x);
    werfc.add(error(zferfc(r.x), r.erfc), r.x);
  }
  EXPECT_LE(werf.value(), 3e-16);
  EXPECT_LE(werfc.value(), 7e-14);  // 5.4e-14 at x = 23.456789
}

TEST(Normal, CdfAndLogTailsMatchReference) {
  Worst wcdf("zprbnrm"), wlc("zlognrm log cdf"), wls("zlognrm log sdf");
  for (const auto& r : refs::kNormal) {
    if (r.cdf >= 1e-300) wcdf.add(error(zprbnrm(r.x), r.cdf), r.x);
    double lc, ls, ld;
    ASSERT_EQ(zlognrm(r.x, &lc, &ls, &ld), 0) << r.x;
    wlc.add(error(lc, r.log_cdf, 1e-300), r.x);
    wls.add(error(ls, r.log_sdf, 1e-300), r.x);
    EXPECT_EQ(ld, -0.5 * r.x * r.x - 0.9189385332046728);
  }
  // Deep in the tail exp(-x^2/2) carries the rounding of x^2 (and of x / sqrt 2):
  // about x^2 * 1.1e-16 relative in the tail probability (1.1e-13 at x = -37), and
  // the same absolute error in its logarithm.
  EXPECT_LE(wcdf.value(), 1.5e-13);
  EXPECT_LE(wlc.value(), 1e-13);
  EXPECT_LE(wls.value(), 1e-13);
}

// The rational approximation works in t = sqrt(-2 ln q) - sqrt(2 ln 2), which near
// p = 1/2 is formed with an absolute (not relative) rounding error: there the
// quantile is good to a few units of 1e-16 absolutely. Below p = 1e-16 Newton's
// method on log Phi gives full relative precision.
TEST(Normal, ProbitMatchesReference) {
  Worst wrel("zprobit (|x| >= 0.5, relative)"), wabs("zprobit (|x| < 0.5, absolute)");
  for (const auto& r : refs::kProbit) {
    const double x = zprobit(r.p);
    if (std::fabs(r.x) >= 0.5) {
      wrel.add(error(x, r.x), r.p);
    } else {
      wabs.add(std::fabs(x - r.x), r.p);
    }
  }
  EXPECT_LE(wrel.value(), 6e-16);
  EXPECT_LE(wabs.value(), 3e-16);
}

TEST(Normal, MillsRatioMatchesReference) {
  Worst w("zmillsr");
  for (const auto& r : refs::kMills) {
    double v;
    ASSERT_EQ(zmillsr(r.x, &v), 0) << r.x;
    w.add(error(v, r.r), r.x);
  }
  // Below x = 5 the ratio is exp(x^2/2) * Phi(-x): the rounding of x^2 again
  // (2.7e-15 at x = 4.39).
  EXPECT_LE(w.value(), 4e-15);
}

TEST(Normal, Log1pMatchesReference) {
  Worst w("zln1px");
  for (const auto& r : refs::kLog1p) w.add(error(zln1px(r.x), r.y), r.x);
  // Just above |x| = 1/32 the plain log(1 + x) keeps 1.1e-16 / |x| (3.4e-15 at 0.0313).
  EXPECT_LE(w.value(), 4e-15);
}

// Phi(Phi^-1(p)) = p. The round trip amplifies the quantile's relative error by
// x^2 (the log-derivative of Phi), so the bound grows into the tail.
TEST(Normal, CdfOfProbitReturnsP) {
  Worst w("zprbnrm(zprobit(p)) / p");
  for (double e = -300; e <= -1; e += 0.5) {
    const double p = std::pow(10.0, e);
    double lc, ls, ld;
    ASSERT_EQ(zlognrm(zprobit(p), &lc, &ls, &ld), 0);
    w.add(std::fabs(lc - std::log(p)), p);  // relative error of Phi(x) against p
  }
  for (double p = 0.05; p < 1.0; p += 0.05) w.add(error(zprbnrm(zprobit(p)), p), p);
  for (int k = 2; k <= 16; ++k) {
    const double p = 1.0 - std::pow(10.0, -k);
    w.add(error(1.0 - zprbnrm(zprobit(p)), 1.0 - p), p);  // on the upper tail
  }
  EXPECT_LE(w.value(), 1.5e-13);
}

// Symmetry of the tails: erf + erfc = 1 seen through Phi(x) + Phi(-x) = 1, and the
// log tails of x and -x are the same numbers exchanged.
TEST(Normal, TailsAreSymmetric) {
  for (double x = 0.0; x < 9.0; x += 0.0625) {
    EXPECT_NEAR(zprbnrm(x) + zprbnrm(-x), 1.0, 2.3e-16) << x;
  }
  for (double x : {0.3, 1.0, 4.999, 5.0, 7.5, 20.0, 37.0}) {
    double lc1, ls1, ld1, lc2, ls2, ld2;
    ASSERT_EQ(zlognrm(x, &lc1, &ls1, &ld1), 0);
    ASSERT_EQ(zlognrm(-x, &lc2, &ls2, &ld2), 0);
    EXPECT_EQ(lc1, ls2) << x;
    EXPECT_EQ(ls1, lc2) << x;
    EXPECT_EQ(ld1, ld2) << x;
  }
}

TEST(Normal, EdgeCases) {
  double lc, ls, ld;
  const double x20 = zprobit(1e-20);
  ASSERT_EQ(zlognrm(x20, &lc, &ls, &ld), 0);
  struct Case {
    const char* what;
    double got, want, rel_tol;
  } cases[] = {
      {"zprobit(0.5) is exactly 0", zprobit(0.5), 0.0, 0.0},
      // The 97.5% point of the normal distribution, 1.959963984540054 (scipy.special.ndtri).
      {"zprobit(0.025)", zprobit(0.025), -1.959963984540054, 3e-16},
      {"zprobit(0.975)", zprobit(0.975), 1.959963984540054, 3e-16},
      // Not exactly 0: 1 - 0.975 is 0.025000000000000022 in doubles.
      {"zprobit(0.025) + zprobit(0.975)", zprobit(0.025) + zprobit(0.975), 0.0, 1e-15},
      {"zprobit(0) stored bound", zprobit(0.0), -37.64030867301702, 0.0},
      {"zprobit(1) stored bound", zprobit(1.0), 7.941345326170997, 0.0},
      // Newton path: log Phi(x) = ln 1e-20 to 12 significant digits or better.
      {"log Phi(zprobit(1e-20))", lc, std::log(1e-20), 1e-12},
      {"zprobit(1e-20)", x20, -9.262340089798408, 2e-16},  // scipy.special.ndtri(1e-20)
      {"zprbnrm(0)", zprbnrm(0.0), 0.5, 0.0},
      {"zprbnrm(-40) underflows to 0", zprbnrm(-40.0), 0.0, 0.0},
      {"zprbnrm(40)", zprbnrm(40.0), 1.0, 0.0},
      {"zferfc(26.7): exp(-x^2) below the cut", zferfc(26.7), 0.0, 0.0},
      {"zferfc(1e3)", zferfc(1e3), 0.0, 0.0},
      {"zferfc(1e4): beyond 1003.78", zferfc(1e4), 0.0, 0.0},
      {"zferfc(-1e4)", zferfc(-1e4), 2.0, 0.0},
      {"zferfc(26.6) still positive", zferfc(26.6) > 0.0 ? 1.0 : 0.0, 1.0, 0.0},
      {"zferf(1e-300)", zferf(1e-300), 1.1283791670955126e-300, 2e-16},
      {"zln1px(1e-10) = 1e-10 - 5e-21", zln1px(1e-10), 1e-10 - 5e-21, 2e-16},
      // Arguments outside [0, 1] are not rejected; they give a NaN.
      {"zprobit(-0.5) is NaN", std::isnan(zprobit(-0.5)) ? 1.0 : 0.0, 1.0, 0.0},
      {"zprobit(1.5) is NaN", std::isnan(zprobit(1.5)) ? 1.0 : 0.0, 1.0, 0.0},
      {"zln1px(-1e-10)", zln1px(-1e-10), -1e-10 - 5e-21, 2e-16},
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
