// Graph drawing. For now a frame with the graph's labels and the number of
// data rows it received; the graph templates replace graph_svg's body.
#include "kiv/render/graph.h"

#include "kiv/render/text_util.h"

namespace kiv::render {

std::string xml_escape(const std::string& raw) {
    const std::string s = valid_utf8(raw);
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string graph_svg(const vek::GraphOutput& g) {
    const std::string title = xml_escape(g.label.empty() ? g.name : g.label);
    const size_t rows = g.data ? g.data->rows.size() : 0;
    std::string svg;
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"120\" viewBox=\"0 0 640 120\" "
           "role=\"img\" aria-label=\"" + title + "\">\n";
    svg += "<title>" + title + "</title>\n";
    svg += "<rect x=\"0.5\" y=\"0.5\" width=\"639\" height=\"119\" fill=\"#fff\" stroke=\"#999\"/>\n";
    svg += "<text x=\"320\" y=\"50\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"16\">" +
           title + "</text>\n";
    svg += "<text x=\"320\" y=\"80\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"12\" "
           "fill=\"#666\">" + xml_escape(g.template_path) + " (" + std::to_string(rows) +
           " data rows)</text>\n";
    svg += "</svg>\n";
    return svg;
}

}  // namespace kiv::render
