// Noncentral chi-square probabilities and quantile (zlogcnc) and the fallback
// chi-square quantile zqcl.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/probability/accuracy.h"
#include "tests/probability/reference_values.h"
#include "velmora/probability/probability.h"

namespace {

using accuracy::error;
using accuracy::Worst;

NoncentralRequest quantile_request(double p, double df, double ncp) {
  NoncentralRequest r{};
  r.p = p;
  r.df = df;
  r.ncp = ncp;
  r.mode = 4;
  return r;
}

// The search stops when the logit ln P - ln Q matches ln(p/(1-p)) to 1.05e-8
// relative, or when a secant step moves x by less than 1.05e-8 relative; the
// quantile is then typically much closer (the last secant step converges
// superlinearly), but the stopping rule is what bounds it.
TEST(Zqcl, MatchesReferenceOverTheWholeGrid) {
  Worst w("zqcl");
  for (const auto& r : refs::kChiSquareQuantile) {
    double x;
    ASSERT_EQ(zqcl(&x, r.p, r.df), 0) << "p=" << r.p << " df=" << r.df;
    w.add(error(x, r.x), r.p, r.df);
  }
  EXPECT_LE(w.value(), 2e-9);
}

TEST(Zqcl, AgreesWithZqcWhereBothSucceed) {
  Worst w("zqcl against zqc");
  int zqc_refused = 0;
  for (const auto& r : refs::kChiSquareQuantile) {
    double a, b;
    const int sa = zqc(&a, r.p, r.df), sb = zqcl(&b, r.p, r.df);
    ASSERT_EQ(sb, 0) << "p=" << r.p << " df=" << r.df;
    if (sa != 0) {
      ++zqc_refused;  // zqcl stands in: the whole point of the fallback
      continue;
    }
    w.add(error(b, a), r.p, r.df);
  }
  EXPECT_GT(zqc_refused, 0);
  EXPECT_LE(w.value(), 4e-10);
}

TEST(Noncentral, ProbabilitiesMatchReference) {
  Worst w("ComputeTheProbability (ncp > 0)");
  for (const auto& r : refs::kNoncentral) {
    NoncentralRequest q{};
    q.x = r.x;
    q.df = r.df;
    q.ncp = r.ncp;
    q.tolerance = 1e-14;
    ASSERT_EQ(ComputeTheProbability(&q), 0) << r.x << " " << r.df << " " << r.ncp;
    w.add(error(q.log_p, r.log_p, 1.0), r.x, r.ncp);
    w.add(error(q.log_q, r.log_q, 1.0), r.x, r.ncp);
  }
  EXPECT_LE(w.value(), 3e-13);
}

// The same stopping rule: for df = 0.5 near p = 0.025 the logit changes slowly with
// ln x, so a logit within 1.05e-8 relative leaves the quantile 5.9e-8 away.
TEST(Noncentral, QuantileMatchesReference) {
  Worst w("zlogcnc quantile (ncp > 0)");
  for (const auto& r : refs::kNoncentralQuantile) {
    NoncentralRequest q = quantile_request(r.p, r.df, r.ncp);
    ASSERT_EQ(zlogcnc(&q), 0) << r.p << " " << r.df << " " << r.ncp;
    w.add(error(q.x, r.x), r.p, r.ncp);
  }
  EXPECT_LE(w.value(), 7e-8);
}

TEST(Noncentral, EdgeCases) {
  double qc = 0, ql = 0;
  // Beyond zqc's df < 1e14; the reference comes from the table.
  double big = 0;
  const int s_big_qc = zqc(&qc, 0.975, 1e15), s_big_ql = zqcl(&big, 0.975, 1e15);
  double big_ref = 0;
  for (const auto& r : refs::kChiSquareQuantile) {
    if (r.df == 1e15 && r.p == 0.975) big_ref = r.x;
  }
  ASSERT_GT(big_ref, 0.0);
  double out = -1.0;
  struct Case {
    const char* what;
    double got, want, rel_tol;
  } cases[] = {
      {"zqcl(0.975, 4) succeeds", double(zqcl(&ql, 0.975, 4.0)), 0.0, 0.0},
      {"zqcl(0.975, 4) = 11.1433", ql, 11.143286781877796, 1e-9},
      {"zqcl agrees with zqc at (0.975, 4)", ql, (zqc(&qc, 0.975, 4.0), qc), 1e-9},
      {"p = 0.99999999999995: zqc fails", double(zqc(&out, 0.99999999999995, 4.0)), 1.0, 0.0},
      {"p = 0.99999999999995: zqcl fails", double(zqcl(&out, 0.99999999999995, 4.0)), 1.0, 0.0},
      {"p = 0.99999998 (below the cut): zqcl works", double(zqcl(&out, 0.99999998, 4.0)), 0.0,
       0.0},
      {"df = 1e15: zqc fails", double(s_big_qc), 1.0, 0.0},
      {"df = 1e15: zqcl succeeds", double(s_big_ql), 0.0, 0.0},
      {"df = 1e15: zqcl value", big, big_ref, 5e-9},
      {"zqcl p = 0 gives 0", (zqcl(&out, 0.0, 3.0), out), 0.0, 0.0},
      {"zqcl p < 0 fails", double(zqcl(&out, -0.5, 3.0)), 1.0, 0.0},
      {"zqcl p = 1 fails", double(zqcl(&out, 1.0, 3.0)), 1.0, 0.0},
      {"zqcl df = 0 fails", double(zqcl(&out, 0.5, 0.0)), 1.0, 0.0},
      {"zqcl df = 2^53 works", double(zqcl(&out, 0.5, 9007199254740992.0)), 0.0, 0.0},
      {"zqcl df above 2^53 fails", double(zqcl(&out, 0.5, 1.8e16)), 1.0, 0.0},
      {"zqcl df = 1e-8 fails", double(zqcl(&out, 0.5, 1e-8)), 1.0, 0.0},
  };
  for (const Case& c : cases) {
    if (c.rel_tol == 0.0) {
      EXPECT_EQ(c.got, c.want) << c.what;
    } else {
      EXPECT_LE(error(c.got, c.want), c.rel_tol) << c.what << ": " << c.got;
    }
  }

  // Requests zlogcnc refuses.
  struct Bad {
    const char* what;
    NoncentralRequest r;
  } bad[] = {
      {"mode 0", quantile_request(0.5, 3.0, 0.0)},
      {"mode 16", quantile_request(0.5, 3.0, 0.0)},
      {"mode without the quantile bit", quantile_request(0.5, 3.0, 0.0)},
      {"ncp < 0", quantile_request(0.5, 3.0, -1.0)},
      {"p = 0", quantile_request(0.0, 3.0, 0.0)},
      {"p above 0.9999999894632878", quantile_request(0.99999999, 3.0, 0.0)},
  };
  bad[0].r.mode = 0;
  bad[1].r.mode = 16;
  bad[2].r.mode = 3;
  for (Bad& b : bad) EXPECT_EQ(zlogcnc(&b.r), 1) << b.what;

  // The probability evaluation refuses x <= 0, df < 1e-8 and ncp < 0.
  for (auto [x, df, ncp] : {std::tuple{0.0, 3.0, 0.0}, std::tuple{-1.0, 3.0, 0.0},
                            std::tuple{1.0, 5e-9, 0.0}, std::tuple{1.0, 3.0, -0.5}}) {
    NoncentralRequest r{};
    r.x = x;
    r.df = df;
    r.ncp = ncp;
    EXPECT_EQ(ComputeTheProbability(&r), 1) << x << " " << df << " " << ncp;
  }
}

}  // namespace
