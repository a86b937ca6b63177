// Bounded work and valid outputs: every limit of the README's "Limits" table
// ends with a clear message and its documented status, never a crash or a
// runaway; control characters and infinities never reach an output raw.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tests/cli/run_helpers.h"

namespace {

namespace fs = std::filesystem;
using clitest::read_file;
using clitest::run_kiv;
using clitest::write_file;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A DIRECT step over `strata` strata of two regions (one row each).
fs::path strata_data(int strata, const std::string& region_a = "North", const std::string& region_b = "South") {
    const fs::path dir = clitest::temp_dir();
    std::string study = "region,agegrp,deaths,pyears\n", ref = "agegrp,stdpop\n";
    for (const std::string& region : {region_a, region_b})
        for (int s = 1; s <= strata; ++s)
            study += region + "," + std::to_string(s) + "," + std::to_string(5 + s % 7) + ",1000\n";
    for (int s = 1; s <= strata; ++s) ref += std::to_string(s) + ",5000\n";
    write_file(dir / "study.csv", study);
    write_file(dir / "ref.csv", ref);
    return dir;
}

const char kDirect[] =
    "proc velmora data=study refdata=ref method=direct effect;\n"
    "  population group=region event=deaths total=pyears;\n  reference total=stdpop;\n"
    "  strata agegrp / stats effect;\nrun;\n";
const char kPlots[] =
    "proc velmora data=study refdata=ref method=direct effect plots=all;\n"
    "  population group=region event=deaths total=pyears;\n  reference total=stdpop;\n"
    "  strata agegrp / stats effect;\nrun;\n";

// No byte below 0x20 but the line end, and no DEL.
bool no_control_bytes(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\n') || u == 0x7F;
    });
}

}  // namespace

// A record longer than MAXRECORD stops at its first line without reading the
// rest of it into memory; the same file with a higher limit is read.
TEST(Limits, RecordLongerThanTheLimitIsALocatedError) {
    const fs::path dir = strata_data(3);
    std::string study = read_file(dir / "study.csv");
    study += "North,4,5," + std::string(3 << 20, '1') + "\n";   // line 8: a 3 MiB record
    write_file(dir / "study.csv", study);
    const auto r = run_kiv(kDirect, "--no-graphics --option MAXRECORD=1M", dir);
    EXPECT_EQ(r.status, 2) << r.log;
    EXPECT_TRUE(has(r.log, "study.csv")) << r.log;
    EXPECT_TRUE(has(r.log, "line 8")) << r.log;
    EXPECT_TRUE(has(r.log, "longer than 1048576 bytes")) << r.log;
    EXPECT_TRUE(has(r.log, "MAXRECORD")) << r.log;

    // A limit below the reader's block size holds as well.
    const auto small = run_kiv(kDirect, "--no-graphics --option MAXRECORD=20", strata_data(3));
    EXPECT_EQ(small.status, 2) << small.log;
    EXPECT_TRUE(has(small.log, "line 1")) << small.log;   // the header is 27 bytes
}

// The header is checked against MAXCOLUMNS first; under the limit the
// duplicate-name check is linear, so a wide header is quick, and it still
// finds a repeated name (in any case) at the far end.
TEST(Limits, ColumnsAreBoundedAndDuplicateNamesFoundInWideHeaders) {
    const fs::path dir = strata_data(2);
    std::string header = "region,agegrp,deaths,pyears";
    for (int i = 0; i < 60000; ++i) header += ",v" + std::to_string(i);
    std::string wide = header + ",V59999\n";
    write_file(dir / "wide.csv", wide);
    const char program[] =
        "proc velmora data=wide method=direct;\n  population group=region event=deaths total=pyears;\nrun;\n";

    const auto over = run_kiv(program, "--no-graphics", dir);
    EXPECT_EQ(over.status, 2) << over.log;
    EXPECT_TRUE(has(over.log, "wide.csv")) << over.log;
    EXPECT_TRUE(has(over.log, "60005 variables, more than the 32767")) << over.log;
    EXPECT_TRUE(has(over.log, "MAXCOLUMNS")) << over.log;

    const auto raised = run_kiv(program, "--no-graphics --option MAXCOLUMNS=100000", dir);
    EXPECT_EQ(raised.status, 2) << raised.log;
    EXPECT_TRUE(has(raised.log, "the variable name V59999 appears twice")) << raised.log;
    EXPECT_TRUE(has(raised.log, "column " + std::to_string(header.size() + 2))) << raised.log;
}

// Too many strata end the step with a message naming the limit; the plots of
// a BY group with more points than MAXPOINTS are left out with a warning,
// and its tables are still produced.
TEST(Limits, StrataAndPlottedPointsAreBounded) {
    const auto strata = run_kiv(kDirect, "--no-graphics --option MAXSTRATA=10", strata_data(25));
    EXPECT_EQ(strata.status, 2) << strata.log;
    EXPECT_TRUE(has(strata.log, "more than 10 strata")) << strata.log;
    EXPECT_TRUE(has(strata.log, "MAXSTRATA")) << strata.log;

    const fs::path dir = strata_data(25);
    const auto points = run_kiv(kPlots, "--option MAXPOINTS=40", dir);
    EXPECT_EQ(points.status, 1) << points.log;
    EXPECT_EQ(count_of(points.log, "WARNING: The plots of this BY group would draw 50 points, more than the limit of 40"),
              1u)
        << points.log;
    const auto doc = nlohmann::json::parse(read_file(dir / "out" / "results.json"));
    int tables = 0, graphs = 0;
    for (const auto& o : doc["steps"][0]["outputs"]) (o["kind"] == "graph" ? graphs : tables) += 1;
    EXPECT_EQ(graphs, 0);
    EXPECT_GT(tables, 3);
    EXPECT_FALSE(fs::exists(dir / "out" / "plots")) << "no plot file is written";

    // Under the limit, the same step draws its plots.
    const auto within = run_kiv(kPlots, "--option MAXPOINTS=50", strata_data(25));
    EXPECT_EQ(within.status, 0) << within.log;
}

// A step that logs more ERROR lines than MAXERRORS is stopped with one last
// line saying so; later steps still run.
TEST(Limits, TooManyErrorsStopTheStep) {
    std::string bad_step = "proc velmora data=study refdata=ref method=direct;\n";
    for (int i = 0; i < 150; ++i) bad_step += "  population bogus" + std::to_string(i) + "=deaths;\n";
    bad_step += "run;\n";
    const fs::path dir = strata_data(2);
    const auto r = run_kiv(bad_step + kDirect, "--no-graphics", dir);
    EXPECT_EQ(r.status, 2) << r.log;
    EXPECT_EQ(count_of(r.log, "ERROR:"), 101u) << r.log;
    EXPECT_TRUE(has(r.log, "ERROR: Too many errors (100); stopping the step.")) << r.log;
    EXPECT_TRUE(has(r.log, "step at line 153 ended with exit code 0")) << r.log;

    const auto low = run_kiv(bad_step, "--no-graphics --option MAXERRORS=3", strata_data(2));
    EXPECT_EQ(count_of(low.log, "ERROR:"), 4u) << low.log;
}

// MAXPROGRAM bounds the program text, from a file and from standard input;
// a limit option that is not a number is refused before anything runs.
TEST(Limits, ProgramSizeAndBadLimitValues) {
    const std::string program = "/*" + std::string(5000, 'x') + "*/\n" + kDirect;
    const auto file = run_kiv(program, "--option MAXPROGRAM=4K", strata_data(2));
    EXPECT_EQ(file.status, 3) << file.log;
    EXPECT_TRUE(has(file.log, "prog.kiv is longer than 4 KiB (4096 bytes)")) << file.log;
    EXPECT_FALSE(fs::exists(file.dir / "out"));

    const fs::path dir = strata_data(2);
    write_file(dir / "big.kiv", program);
    const std::string cmd = std::string(KIV_EXE) + " - --option MAXPROGRAM=4K --out " + (dir / "out").string() +
                            " <" + (dir / "big.kiv").string() + " 2>" + (dir / "err.txt").string();
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 3);
    EXPECT_TRUE(has(read_file(dir / "err.txt"), "read from standard input is longer than 4 KiB"));

    const auto in_range = run_kiv(program, "--no-graphics --option MAXPROGRAM=64K", strata_data(2));
    EXPECT_EQ(in_range.status, 0) << in_range.log;

    for (const char* args : {"--option MAXRECORD=lots", "--option MAXSTRATA=0", "--option MAXCOLUMNS=12K"}) {
        const auto bad = run_kiv(kDirect, args, strata_data(2));
        EXPECT_EQ(bad.status, 3) << args << "\n" << bad.log;
        EXPECT_TRUE(has(bad.log, "is not valid")) << bad.log;
    }
    const auto stmt = run_kiv(std::string("options maxerrors=none;\n") + kDirect, "", strata_data(2));
    EXPECT_EQ(stmt.status, 3) << stmt.log;
    EXPECT_TRUE(has(stmt.log, "MAXERRORS=none is not valid")) << stmt.log;
}

// A character value of 32,768 bytes or more cannot be shown in a table: the
// variable is refused by name before any output, not with a status number.
TEST(Limits, ValueTooLongForATableIsAClearError) {
    const fs::path dir = strata_data(2, std::string(40000, 'N'), "South");
    const auto r = run_kiv(kDirect, "--no-graphics", dir);
    EXPECT_EQ(r.status, 2) << r.log.substr(0, 2000);
    EXPECT_FALSE(has(r.log, "output system returned status")) << r.log.substr(0, 2000);
    EXPECT_TRUE(has(r.log, "region")) << r.log.substr(0, 2000);
    EXPECT_TRUE(has(r.log, "32767")) << r.log.substr(0, 2000);
}

// Running out of memory ends the step with a message and status 2, and the
// report is still written; it does not abort.
TEST(Limits, MemoryExhaustionIsACleanError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address space limit and the sanitizer's shadow memory do not mix";
#else
    // 300,000 strata under a 120 MB address space: the strata index outgrows it.
    const fs::path dir = strata_data(1);
    std::string study = "region,agegrp,deaths,pyears\n";
    for (int s = 0; s < 300000; ++s) study += "North," + std::to_string(s) + ",5,1000\n";
    write_file(dir / "study.csv", study);
    write_file(dir / "prog.kiv", kDirect);
    const std::string cmd = "ulimit -v 120000; " + std::string(KIV_EXE) + " " + (dir / "prog.kiv").string() +
                            " --out " + (dir / "out").string() + " >" +
                            (dir / "stdout.txt").string() + " 2>" + (dir / "stderr.txt").string();
    const int rc = std::system(("sh -c '" + cmd + "'").c_str());
    const std::string log = read_file(dir / "stderr.txt");
    ASSERT_TRUE(WIFEXITED(rc)) << "killed by a signal\n" << log;
    EXPECT_EQ(WEXITSTATUS(rc), 2) << log;
    EXPECT_TRUE(has(log, "ran out of memory")) << log;
    EXPECT_TRUE(fs::exists(dir / "out" / "results.json"));
#endif
}

// Control characters in data values and titles: every renderer replaces
// them, so that the SVG plots stay XML, and neither listing.txt nor the
// terminal nor the log gets raw control bytes.
TEST(ValidOutputs, ControlCharactersAreReplacedEverywhere) {
    const fs::path dir = strata_data(3, "No\x1b[31mrth\x01", "So\x7futh\x0b");
    const auto r = run_kiv("title \"Rates\x07 \x1b[2J\";\n" + std::string(kPlots), "", dir);
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(has(r.out, "No\xEF\xBF\xBD[31mrth\xEF\xBF\xBD")) << r.out;
    for (const std::string& text : {r.out, r.log, read_file(dir / "out" / "listing.txt"),
                                    read_file(dir / "out" / "log.txt"), read_file(dir / "out" / "report.html")})
        EXPECT_TRUE(no_control_bytes(text));
    int svgs = 0;
    for (const auto& e : fs::directory_iterator(dir / "out" / "plots")) {
        ++svgs;
        EXPECT_TRUE(no_control_bytes(read_file(e.path()))) << e.path();
        const std::string check = "python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' " +
                                  e.path().string() + " 2>/dev/null";
        EXPECT_EQ(std::system(check.c_str()), 0) << e.path() << " is not well-formed XML";
    }
    EXPECT_GT(svgs, 0);
    // results.json keeps the values, escaped as JSON does.
    const auto doc = nlohmann::json::parse(read_file(dir / "out" / "results.json"));
    EXPECT_TRUE(has(doc.dump(), "No\\u001b[31mrth\\u0001")) << doc.dump().substr(0, 400);
}

// An infinite result is null in results.json, listed with why under
// "nonfinite", and the missing symbol in the listing.
TEST(ValidOutputs, InfiniteNumbersAreNullInJsonAndMissingInTheListing) {
    const fs::path dir = clitest::temp_dir();
    write_file(dir / "study.csv", "region,agegrp,deaths,pyears\nNorth,1,1e308,1\nNorth,2,5,1000\n"
                                  "South,1,3,1000\nSouth,2,5,1000\n");
    write_file(dir / "ref.csv", "agegrp,stdpop\n1,5000\n2,5000\n");
    const auto r = run_kiv(kDirect, "--no-graphics", dir);
    const std::string json = read_file(dir / "out" / "results.json");
    EXPECT_FALSE(has(json, "Infinity\",\n")) << "no infinity as a value";
    const auto doc = nlohmann::json::parse(json);
    int nonfinite = 0;
    for (const auto& o : doc["steps"][0]["outputs"]) {
        if (!o.contains("nonfinite")) continue;
        for (const auto& n : o["nonfinite"]) {
            ++nonfinite;
            const auto& row = o["rows"][n["row"].get<size_t>() - 1];
            EXPECT_TRUE(row[n["column"].get<std::string>()].is_null()) << n;
            EXPECT_TRUE(n["value"] == "Infinity" || n["value"] == "-Infinity") << n;
        }
    }
    EXPECT_GT(nonfinite, 0) << json.substr(0, 3000);
    EXPECT_FALSE(has(r.out, "Infinity")) << r.out;
    EXPECT_FALSE(has(read_file(dir / "out" / "listing.txt"), "Infinity"));
}
