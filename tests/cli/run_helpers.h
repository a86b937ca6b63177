// Running the kiv program from a test: a temporary folder, a program text,
// the exit status, the log and the report.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/files.h"

namespace clitest {

namespace fs = std::filesystem;

struct Run {
    int status = -1;
    std::string out;   // standard output (the listing)
    std::string log;   // standard error (the log)
    fs::path dir;      // the run's folder; the report is in dir/out
};

using kivtest::read_file;
using kivtest::write_file;

// A new folder for a run, left in place for a look after a failure.
inline fs::path temp_dir() { return kivtest::make_temp_dir("kivtest"); }

// Runs kiv on `program` (written to dir/prog.kiv) with extra arguments.
inline Run run_kiv(const std::string& program, const std::string& args = "", fs::path dir = {}) {
    Run r;
    r.dir = dir.empty() ? temp_dir() : dir;
    write_file(r.dir / "prog.kiv", program);
    std::string cmd = std::string(KIV_EXE) + " " + (r.dir / "prog.kiv").string() + " --out " +
                      (r.dir / "out").string() + " " + args + " >" + (r.dir / "stdout.txt").string() +
                      " 2>" + (r.dir / "stderr.txt").string();
    int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(r.dir / "stdout.txt");
    r.log = read_file(r.dir / "stderr.txt");
    return r;
}

}  // namespace clitest
