// Error measures for the accuracy tests: the worst error over a reference table,
// with the argument where it happened, printed so that a run records the figures.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace accuracy {

// |got - want| / max(|want|, floor). With floor = 1 this is the absolute error for
// values below 1 in magnitude; it is how log probabilities are compared (an absolute
// error in ln T is the relative error of T, and for tails beyond the double range
// the relative error of ln T is what can be asked).
inline double error(double got, double want, double floor = 0.0) {
  if (got == want) return 0.0;  // also equal infinities
  const double scale = std::max(std::fabs(want), floor);
  if (scale == 0.0) return std::fabs(got);
  return std::fabs(got - want) / scale;
}

class Worst {
 public:
  explicit Worst(std::string name) : name_(std::move(name)) {}
  void add(double err, double arg1, double arg2 = NAN) {
    if (std::isnan(worst_)) return;  // a NaN stays the worst
    if (std::isnan(err) || err > worst_) {
      worst_ = err;
      arg1_ = arg1;
      arg2_ = arg2;
    }
  }
  double value() const { return worst_; }
  ~Worst() {
    if (std::isnan(arg2_)) {
      std::printf("[ accuracy ] %-34s worst %.2e at %.17g\n", name_.c_str(), worst_, arg1_);
    } else {
      std::printf("[ accuracy ] %-34s worst %.2e at (%.17g, %.17g)\n", name_.c_str(), worst_,
                  arg1_, arg2_);
    }
  }

 private:
  std::string name_;
  double worst_ = 0.0;
  double arg1_ = NAN, arg2_ = NAN;
};

}  // namespace accuracy
