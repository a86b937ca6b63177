// Fuzz target: a whole run of kiv in-process, as kiv/cli/main.cpp starts it.
// The input is a program, then (each after a line "%%") the data sets a.csv
// and b.csv in the program's folder and a.schema.json. The program names them
// as `a` and `b` (data=a refdata=b).
//
// Every run must end with a status of 0 to 3 and either a complete report or
// a clean error: with status 3 an ERROR line in the log; otherwise a report
// folder holding results.json (valid JSON), listing.txt, report.html and
// log.txt, and ERROR lines in the log exactly when the status is 2 or more.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_files.h"
#include "kiv/data/dataset.h"
#include "kiv/runner/app.h"
#include "kiv/runner/host.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void place(const fs::path& p, const std::vector<std::string_view>& parts, size_t k) {
    if (k < parts.size()) kivfuzz::write_file(p, parts[k]);
    else std::remove(p.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kiv::data::DataSet::set_read_ahead(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto parts = kivfuzz::split_parts(input);
    const fs::path dir = kivfuzz::work_folder();
    const fs::path out = dir / "out";
    place(dir / "prog.kiv", parts, 0);
    place(dir / "a.csv", parts, 1);
    place(dir / "b.csv", parts, 2);
    place(dir / "a.schema.json", parts, 3);
    std::error_code ec;
    fs::remove_all(out, ec);

    kiv::runner::settings() = kiv::runner::Settings{};
    kiv::runner::clear_log();
    kiv::runner::RunRequest req;
    req.program = (dir / "prog.kiv").string();
    req.out_dir = out.string();
    req.module_path = KIV_MODULE_PATH;
    req.quiet = true;
    const int status = kiv::runner::run_program(req);
    const std::string& log = kiv::runner::log_text();
    const bool errors = log.find("ERROR") != std::string::npos;

    if (status < 0 || status > 3) std::abort();
    if (status == 3) {
        if (!errors) std::abort();  // a run that cannot start says why
        return 0;
    }
    if (errors != (status >= 2)) std::abort();
    for (const char* name : {"results.json", "listing.txt", "report.html", "log.txt"})
        if (!fs::is_regular_file(out / name)) std::abort();
    if (!nlohmann::json::accept(read_file(out / "results.json"))) std::abort();
    return 0;
}
