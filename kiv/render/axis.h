// Value axes of the plots: ticks at readable values on a linear or a log
// scale, and their texts. Shared by the strata plots and the forest plot.
#pragma once
#include <string>
#include <vector>

namespace kiv::render {

// Ticks at readable numbers inside [lo, hi] (0 < lo < hi) of a log axis: the
// coarsest of 1-2-5, 1..9, half steps and finer steps that gives at least
// three ticks and leaves neither end of the axis more than 30% of its length
// (on the log scale) from a tick. Draw their labels thinned where they would
// touch (finer steps give more ticks than a short axis has room for).
std::vector<double> log_ticks(double lo, double hi);

// Ticks inside [lo, hi] of a linear axis: steps of 1, 2 or 5 times a power of
// ten, about five ticks.
std::vector<double> linear_ticks(double lo, double hi);

// A tick's text: the shortest of up to six significant digits ("0.5", "2", "1000").
std::string tick_text(double v);

}  // namespace kiv::render
