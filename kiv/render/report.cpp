// Writing the report folder atomically: temporary names first, renames last.
#include "kiv/render/report.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "kiv/render/graph.h"
#include "kiv/render/html.h"
#include "kiv/render/json.h"
#include "kiv/render/listing.h"

namespace fs = std::filesystem;

namespace kiv::render {
namespace {

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    f.write(content.data(), std::streamsize(content.size()));
    f.close();
    if (!f) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
}

std::string plot_file_name(const vek::GraphOutput& g) {
    const std::string prefix = "plots/";
    return g.file.compare(0, prefix.size(), prefix) == 0 ? g.file.substr(prefix.size()) : g.file;
}

bool has_graphs(const vek::Session& session) {
    for (const vek::Step& s : session.steps())
        for (const vek::Output& o : s.outputs)
            if (std::holds_alternative<vek::GraphOutput>(o)) return true;
    return false;
}

}  // namespace

void write_plots(const fs::path& dir, const vek::Session& session) {
    for (const vek::Step& s : session.steps())
        for (const vek::Output& o : s.outputs)
            if (const auto* g = std::get_if<vek::GraphOutput>(&o))
                write_file(dir / plot_file_name(*g), graph_svg(*g));
}

void write_report(const fs::path& out_dir, const std::string& program_name, const vek::Session& session,
                  const std::string& log_text) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"results.json", results_json(program_name, session)},
        {"listing.txt", listing_text(session)},
        {"report.html", report_html(program_name, session)},
        {"log.txt", log_text},
    };
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec) throw std::runtime_error("cannot create " + out_dir.string() + ": " + ec.message());

    const std::string tag = ".tmp-" + std::to_string(::getpid());
    const fs::path plots = out_dir / "plots";
    const fs::path plots_tmp = out_dir / ("plots" + tag);
    const fs::path plots_old = out_dir / ("plots.old" + tag);
    const bool graphs = has_graphs(session);
    std::vector<fs::path> temps;
    try {
        for (const auto& [name, content] : files) {
            temps.push_back(out_dir / (name + tag));
            write_file(temps.back(), content);
        }
        if (graphs) {
            fs::remove_all(plots_tmp);
            fs::create_directory(plots_tmp);
            write_plots(plots_tmp, session);
        }
    } catch (...) {
        for (const fs::path& t : temps) fs::remove(t, ec);
        fs::remove_all(plots_tmp, ec);
        throw;
    }

    // Everything is written: move it into place.
    for (size_t i = 0; i < files.size(); ++i) {
        fs::rename(temps[i], out_dir / files[i].first, ec);
        if (ec) throw std::runtime_error("cannot rename " + temps[i].string() + ": " + ec.message());
    }
    if (fs::exists(plots)) {
        fs::rename(plots, plots_old, ec);
        if (ec) throw std::runtime_error("cannot replace " + plots.string() + ": " + ec.message());
    }
    if (graphs) {
        fs::rename(plots_tmp, plots, ec);
        if (ec) throw std::runtime_error("cannot rename " + plots_tmp.string() + ": " + ec.message());
    }
    fs::remove_all(plots_old, ec);
}

}  // namespace kiv::render
