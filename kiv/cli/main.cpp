// kiv: runs a program of PROC VELMORA steps and writes the report folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>

#include "kiv/cli/statement_help.h"
#include "kiv/cli/version.h"
#include "kiv/data/standards.h"
#include "kiv/runner/app.h"

namespace {

// Standard input, output and error closed by the caller are opened on
// /dev/null, so that no file kiv opens takes their place. A closed standard
// output is opened read-only: writing the listing fails, and the run says so.
void open_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int got = open("/dev/null", fd == 1 ? O_RDONLY : O_RDWR);
            if (got >= 0 && got != fd) {
                dup2(got, fd);
                close(got);
            }
        }
}

}  // namespace

int main(int argc, char** argv) {
    open_standard_streams();
    // A reader that goes away (kiv p.kiv | head) must not end the run before
    // the report is written: writing the listing then fails, and is reported.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"kiv: runs VELMORA programs (standardized rates and risks)", "kiv"};
    kiv::runner::RunRequest req;
    std::vector<std::string> libs, options;
    app.add_option("program", req.program, "the program file, or - for standard input");
    bool standards = false;
    app.add_flag("--standards", standards, "list the built-in standard populations (library STD) and exit");
    app.add_option("--out", req.out_dir, "the report folder")->default_val("kiv-out");
    app.add_option("--lib", libs, "a library: NAME=DIR, or NAME=postgres:CONNINFO for a PostgreSQL database");
    app.add_option("--work", req.work_dir, "where one-level data set names are found (default: the program's folder)");
    bool graphics_flag = false, no_graphics_flag = false;
    auto* g = app.add_flag("--graphics", graphics_flag, "enable graphics output (default)");
    auto* ng = app.add_flag("--no-graphics", no_graphics_flag, "disable graphics output");
    g->excludes(ng);
    app.add_option("--option", options, "a host option: NAME=VALUE (for example DEBUG=SYN,SEM)");
    app.add_option("--module", req.module_path, "the procedure module (default: libvelmora.so beside kiv)");
    app.add_flag("--quiet", req.quiet, "print neither the listing nor the log");
    app.set_version_flag("--version", std::string("kiv (VELMORA) ") + kiv::kVersion, "print the version and exit");
    std::string help_statement;
    app.add_option("--help-statement", help_statement, "print the reference of one statement (NAME) and exit");
    app.footer(kiv::cli::help_footer());
    // No arguments at all: the usage, on standard output; nothing was run.
    if (argc <= 1) {
        std::cout << app.help();
        return 3;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : 3;
    }
    if (standards) return kiv::data::print_standards(std::cout) ? 0 : 3;
    if (!help_statement.empty()) {
        if (auto text = kiv::cli::statement_help(help_statement)) {
            std::cout << *text;
            return 0;
        }
        std::cerr << "ERROR: no statement is called " << help_statement << "; the statements are:";
        for (const std::string& name : kiv::cli::guide_statements()) std::cerr << ' ' << name;
        std::cerr << "\n";
        return 3;
    }
    if (req.program.empty()) {
        std::cerr << "ERROR: a program file (or - for standard input) is required\n" << app.help();
        return 3;
    }
    req.graphics = !no_graphics_flag;
    for (const auto& l : libs) {
        auto eq = l.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::cerr << "ERROR: --lib needs NAME=DIR, got " << l << "\n";
            return 3;
        }
        req.libraries.emplace_back(l.substr(0, eq), l.substr(eq + 1));
    }
    for (const auto& o : options) {
        auto eq = o.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::cerr << "ERROR: --option needs NAME=VALUE, got " << o << "\n";
            return 3;
        }
        req.options.emplace_back(o.substr(0, eq), o.substr(eq + 1));
    }
    if (req.module_path.empty()) {
        std::error_code ec;
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        req.module_path = (ec ? std::filesystem::path(argv[0]) : self).parent_path() / "libvelmora.so";
    }
    try {
        return kiv::runner::run_program(req);
    } catch (const std::bad_alloc&) {
        // Out of memory outside a step: a message that needs no allocation.
        static const char message[] = "ERROR: kiv ran out of memory and stopped; the report folder was not written.\n";
        (void)!::write(2, message, sizeof message - 1);
        return 3;
    }
}
