// The graph hook: the SVG drawing of a delivered graph. Graph templates that
// draw the phantom data (points, limit bars, reference lines, axes, legend)
// plug in here; until they do, a graph is drawn as a labelled frame.
#pragma once
#include <string>

#include "kiv/vek/report_model.h"

namespace kiv::render {

// A complete, self-contained SVG document for the graph.
std::string graph_svg(const vek::GraphOutput& graph);

// Escapes &, <, >, " and ' for XML and HTML text and attributes; invalid
// UTF-8 is repaired first.
std::string xml_escape(const std::string& s);

}  // namespace kiv::render
