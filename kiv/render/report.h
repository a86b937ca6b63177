// The report folder of a run:
//   OUT/results.json   everything delivered, machine-readable
//   OUT/listing.txt    the listing, as printed
//   OUT/report.html    tables and plots in one page
//   OUT/plots/*.svg    one file per graph
//   OUT/tables/*.csv   one file per table kind per step
//   OUT/log.txt        the log
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "kiv/render/report_folder.h"
#include "kiv/vek/session.h"

namespace kiv::render {

// Every file of the report, rendered in memory.
std::vector<ReportFile> render_report(const std::string& program_name, const vek::Session& session,
                                      const std::string& log_text);

// Renders the report and publishes it as the whole content of OUT in one step
// (see ReportFolder): OUT then holds either the earlier set or this one, never
// a mix. Throws std::runtime_error naming the folder or file on failure; the
// earlier report then stays as it was.
void write_report(const std::filesystem::path& out_dir, const std::string& program_name,
                  const vek::Session& session, const std::string& log_text);

}  // namespace kiv::render
