// Value axes of the plots.
#include "kiv/render/axis.h"

#include <cmath>
#include <cstdio>

namespace kiv::render {

// "%g" keeps up to six significant digits and drops trailing zeros, so 0.5 gives "0.5" and 1000
// gives "1000"; magnitudes of a million or more come out in exponent form, such as "1e+06".
std::string tick_text(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

std::vector<double> log_ticks(double lo, double hi) {
    std::vector<double> out;
    if (!(lo > 0) || !(hi > lo) || !std::isfinite(hi)) return out;
    static const std::vector<std::vector<double>> sets = {
        {1, 2, 5}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9},
        {1, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.8, 2, 2.5, 3, 3.5, 4, 4.5, 5, 6, 7, 8, 9, 9.5}};
    for (const auto& set : sets) {
        out.clear();
        // The decades run from one below lo's to hi's ceiling: lo = 0.3 and hi = 40 give k from -2
        // to 2, so multiples just under lo's decade are tried too.
        for (int k = int(std::floor(std::log10(lo))) - 1; k <= int(std::ceil(std::log10(hi))); ++k)
            for (double m : set) {
                const double v = m * std::pow(10.0, k);
                // The 1e-9 tolerance keeps a tick that pow lands a hair outside an end, and
                // rounding through tick_text turns 0.30000000000000004 into 0.3.
                if (v >= lo * (1 - 1e-9) && v <= hi * (1 + 1e-9)) out.push_back(std::stod(tick_text(v)));
            }
        // Enough ticks, and none of the axis' ends far from one.
        const double span = std::log(hi / lo);
        // Example: lo = 1 and hi = 10 with {1, 2, 5} give 1, 2, 5 and 10, so the coarsest set is
        // kept; when no set passes, the finest set's ticks are returned.
        if (out.size() >= 3 && std::log(out.front() / lo) <= 0.3 * span && std::log(hi / out.back()) <= 0.3 * span)
            break;
    }
    return out;
}

std::vector<double> linear_ticks(double lo, double hi) {
    std::vector<double> out;
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return out;
    const double raw = (hi - lo) / 5;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    // Example: lo = 0 and hi = 37 give raw = 7.4 and p = 1; 7.4 is under 7.5, so step 5 and ticks
    // 0, 5, ..., 35.
    const double step = raw / p < 1.5 ? p : raw / p < 3.5 ? 2 * p : raw / p < 7.5 ? 5 * p : 10 * p;
    for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step)
        out.push_back(std::fabs(v) < step * 1e-9 ? 0 : v);
    return out;
}

}  // namespace kiv::render
