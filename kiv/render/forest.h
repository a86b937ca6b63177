// The forest plot of the summary across BY groups: one row per estimate of
// the summary table, its point and limits, one panel per statistic with its
// own axis (a log axis for ratios), and a reference line where one applies
// (the table's Reference column: ratio = 1, difference = 0, the reference
// crude rate of a standardized rate); one line over a panel whose rows share
// it, else a short one at each row.
#pragma once
#include <optional>
#include <string>

#include "kiv/render/graph.h"
#include "kiv/vek/report_model.h"

namespace kiv::render {

inline constexpr const char* kForestTemplate = "Kiv.Graphics.ForestPlot";

struct ForestDrawing {
    GraphGeometry geometry;   // canvas and texts
    std::string body;         // the SVG elements inside <svg>
    int marks = 0;            // points drawn (rows with a finite estimate)
};

// The drawing of a graph of the forest template, or nullopt for any other.
std::optional<ForestDrawing> forest_drawing(const vek::GraphOutput& graph);

}  // namespace kiv::render
