// The graph templates' drawing: a delivered graph and its phantom data made
// into a self-contained SVG plot (points, limit bars, crude and reference
// lines, distribution bars, axes with tick labels, axis labels and a legend).
#pragma once
#include <string>
#include <vector>

#include "kiv/vek/report_model.h"

namespace kiv::render {

// A complete, self-contained SVG document for the graph. A graph without
// phantom data or with an unknown template is drawn as a labelled frame.
std::string graph_svg(const vek::GraphOutput& graph);

// Escapes &, <, >, " and ' for XML and HTML text and attributes; invalid
// UTF-8 is repaired first.
std::string xml_escape(const std::string& s);

// The tick labels of a strata axis, from a tick text of quoted items written
// one after the other: 'A''B' gives A and B. An apostrophe inside an item
// that is not followed by another one stays part of the item ('O'Neil''X').
std::vector<std::string> split_ticks(const std::string& text);

// One text of a drawing: its anchor point, font size, estimated width and
// rotation (degrees, counter-clockwise negative as in SVG), and its anchor:
// 's'tart, 'm'iddle or 'e'nd.
struct GraphText {
    std::string text;
    double x = 0, y = 0;
    double size = 12;
    double width = 0;
    double angle = 0;
    char anchor = 's';
};

// The canvas and every text a graph's drawing places, as graph_svg draws
// them: for checking that no two texts overlap and none leaves the canvas.
struct GraphGeometry {
    double width = 0, height = 0;
    std::vector<GraphText> texts;
};
GraphGeometry graph_geometry(const vek::GraphOutput& graph);

// The four corners of a text's box on the canvas.
std::vector<std::pair<double, double>> text_corners(const GraphText& t);

}  // namespace kiv::render
