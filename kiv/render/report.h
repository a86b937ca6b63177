// The report folder of a run:
//   OUT/results.json   everything delivered, machine-readable
//   OUT/listing.txt    the listing, as printed
//   OUT/report.html    tables and plots in one page
//   OUT/plots/*.svg    one file per graph
//   OUT/log.txt        the log
#pragma once
#include <filesystem>
#include <string>

#include "kiv/vek/session.h"

namespace kiv::render {

// Renders everything in memory, writes each file under a temporary name in
// OUT (plots into a temporary folder), and renames them into place only when
// all are written. On failure the temporary files are removed, an earlier
// report in OUT stays as it was, and std::runtime_error names the file.
// A plots folder left by an earlier run is replaced as a whole.
void write_report(const std::filesystem::path& out_dir, const std::string& program_name,
                  const vek::Session& session, const std::string& log_text);

// Writes one SVG file per graph of the session into `dir` (under the graph's
// file name without its "plots/" prefix). Throws std::runtime_error on failure.
void write_plots(const std::filesystem::path& dir, const vek::Session& session);

}  // namespace kiv::render
