// Rendering the report folder's files, and writing them as one set.
#include "kiv/render/report.h"

#include <variant>

#include "kiv/render/csv.h"
#include "kiv/render/graph.h"
#include "kiv/render/html.h"
#include "kiv/render/json.h"
#include "kiv/render/listing.h"

namespace fs = std::filesystem;

namespace kiv::render {
namespace {

// Strips a leading "plots/" so that joining the name under "plots/" below does not double the
// prefix; other names pass unchanged.
std::string plot_file_name(const vek::GraphOutput& g) {
    const std::string prefix = "plots/";
    return g.file.compare(0, prefix.size(), prefix) == 0 ? g.file.substr(prefix.size()) : g.file;
}

}  // namespace

std::vector<ReportFile> render_report(const std::string& program_name, const vek::Session& session,
                                      const std::string& log_text) {
    // The four fixed files come first, then one SVG per graph in step and output order, then the
    // CSV tables.
    std::vector<ReportFile> files = {
        {"results.json", results_json(program_name, session)},
        {"listing.txt", listing_text(session)},
        {"report.html", report_html(program_name, session)},
        {"log.txt", log_text},
    };
    for (const vek::Step& s : session.steps())
        for (const vek::Output& o : s.outputs)
            if (const auto* g = std::get_if<vek::GraphOutput>(&o))
                files.push_back({"plots/" + plot_file_name(*g), graph_svg(*g)});
    for (ReportFile& f : csv_tables(session)) files.push_back(std::move(f));
    return files;
}

void write_report(const fs::path& out_dir, const std::string& program_name, const vek::Session& session,
                  const std::string& log_text) {
    // Every file is rendered in memory before the ReportFolder is constructed, so an exception
    // while rendering comes before this function touches OUT.
    const std::vector<ReportFile> files = render_report(program_name, session, log_text);
    ReportFolder folder(out_dir);
    folder.publish(files);
}

}  // namespace kiv::render
