// The command line as a user meets it first: --version, kiv with no
// arguments, and host options kiv does not know.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/cli/run_helpers.h"

namespace {

const char* kStudy =
    "age,d,t\n"
    "1,5,1000\n"
    "2,8,1200\n";
const char* kRef =
    "age,rt\n"
    "1,10000\n"
    "2,12000\n";
const char* kProgram =
    "proc velmora data=study refdata=ref method=direct;\n"
    "  population event=d total=t;\n  reference total=rt;\n  strata age;\nrun;\n";

// Runs kiv with `args` only (no program, no --out): status and standard output.
std::pair<int, std::string> run_bare(const std::string& args) {
    const auto dir = clitest::temp_dir();
    const std::string cmd = std::string(KIV_EXE) + args + " >" + (dir / "o.txt").string() + " 2>" +
                            (dir / "e.txt").string();
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, clitest::read_file(dir / "o.txt")};
}

clitest::Run run_study(const std::string& program, const std::string& args) {
    const auto dir = clitest::temp_dir();
    clitest::write_file(dir / "study.csv", kStudy);
    clitest::write_file(dir / "ref.csv", kRef);
    return clitest::run_kiv(program, args, dir);
}

}  // namespace

// The version is set in one place and shown the same everywhere: by
// --version, in results.json and in the report's footer.
TEST(CommandLine, VersionIsTheSameOnTheCommandLineInResultsAndInTheFooter) {
    const auto [status, out] = run_bare(" --version");
    EXPECT_EQ(status, 0);
    // "kiv (VELMORA) MAJOR.MINOR.PATCH" and a line end.
    const std::string prefix = "kiv (VELMORA) ";
    ASSERT_EQ(out.compare(0, prefix.size(), prefix), 0) << out;
    ASSERT_TRUE(out.size() > prefix.size() + 1 && out.back() == '\n') << out;
    const std::string version = out.substr(prefix.size(), out.size() - prefix.size() - 1);
    int dots = 0;
    for (char c : version) {
        if (c == '.') ++dots;
        else ASSERT_TRUE(c >= '0' && c <= '9') << out;
    }
    EXPECT_EQ(dots, 2) << out;

    auto r = run_study(kProgram, "--quiet");
    ASSERT_EQ(r.status, 0) << r.log;
    const auto doc = nlohmann::json::parse(clitest::read_file(r.dir / "out" / "results.json"));
    EXPECT_EQ(doc["version"], version);
    const std::string html = clitest::read_file(r.dir / "out" / "report.html");
    EXPECT_NE(html.find("<footer>VELMORA " + version + "</footer>"), std::string::npos);
}

TEST(CommandLine, NoArgumentsPrintsTheUsageAndRunsNothing) {
    const auto [status, out] = run_bare("");
    EXPECT_EQ(status, 3);  // nothing was run: a script that lost its argument must not see success
    EXPECT_NE(out.find("Usage: kiv"), std::string::npos) << out;
    for (const char* option : {"--out", "--lib", "--option", "--version", "--quiet"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
}

// An option kiv does not know is a warning naming it, where it was given and
// the known options; the run goes on and its status says there was a warning.
// Known options, given either way, raise no warning.
TEST(CommandLine, UnknownHostOptionsAreWarningsListingTheKnownOnes) {
    auto r = run_study(std::string("options foo=bar maxerrors=50 debug=\"\";\n") + kProgram,
                       "--quiet --option FOO2=1 --option maxpoints=500");
    EXPECT_EQ(r.status, 1) << r.log;
    r.log = clitest::read_file(r.dir / "out" / "log.txt");  // --quiet: the log is in the report
    const std::string known = "the host options are DEBUG, MAXCOLUMNS, MAXERRORS, MAXPOINTS, MAXPROGRAM, "
                              "MAXRECORD, MAXSTRATA, SERVERSUMS.";
    EXPECT_NE(r.log.find("WARNING: The host option FOO (given in an OPTIONS statement) is not known and was "
                         "ignored; " + known),
              std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("WARNING: The host option FOO2 (given with --option) is not known and was ignored; " +
                         known),
              std::string::npos)
        << r.log;
    EXPECT_EQ(r.log.find("MAXERRORS (given"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("DEBUG (given"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("MAXPOINTS (given"), std::string::npos) << r.log;

    auto clean = run_study(kProgram, "--quiet --option MAXERRORS=50");
    EXPECT_EQ(clean.status, 0) << clean.log;
}
