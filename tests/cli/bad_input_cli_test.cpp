// The bad-input catalogue: whole runs of kiv on one kind of bad input each
// (programs, CSV files, schemas, options, paths). Every row asserts the exit
// status, one message that says what is wrong and where, and the state of the
// report folder: a run that cannot start leaves it untouched; a run whose
// step fails or warns publishes its own complete report, which shows it.
//
// To add a kind of bad input, add a row: start from the base program and
// data below and change what the row is about.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "tests/cli/run_helpers.h"

namespace {

namespace fs = std::filesystem;

// A small DIRECT run that succeeds.
const char* const kProgram =
    "proc velmora data=study refdata=ref method=direct;\n"
    "   population group=region event=deaths total=pyears;\n"
    "   reference total=stdpop;\n"
    "   strata agegrp;\n"
    "   by year;\n"
    "run;\n";
const char* const kStudy =
    "year,region,agegrp,deaths,pyears\n"
    "2019,A,1,5,1000\n2019,A,2,9,800\n2019,B,1,4,1200\n2019,B,2,7,700\n";
// One standard population for each agegrp value of kStudy, so the base run finds every stratum in
// the reference.
const char* const kRef = "agegrp,stdpop\n1,5000\n2,4000\n";

// Untouched: the earlier results.json must stay as written and be the only entry in the folder.
// Complete: the run must replace it with a full report whose log shows the message.
enum class Folder { Complete, Untouched };

// A row is one whole run. When files holds prog.kiv, the program field is not used and kiv reads
// that file as written. In these rows, status 3 goes with Folder::Untouched, 1 with warnings and 2
// with a step that fails.
struct BadInput {
    const char* name;
    std::string program;                        // empty: kProgram
    std::map<std::string, std::string> files;   // added to or replacing study.csv and ref.csv
    std::string args;                           // more command-line arguments
    int status;
    std::string message;                        // in the log: what is wrong and where
    Folder folder;
};

// Replaces only the first match and returns s unchanged when from is absent, so a row whose from
// text is mistyped runs the base program. Example: replaced(p, "method=direct", "method=direct
// method=indirect") leaves the rest of p alone.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// The next search starts after the inserted text (at + to.size()), so a replacement that contains
// from is not rescanned and the loop ends. Example: "\n" to "\r" turns every line end of kProgram
// into CR.
std::string replaced_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// The (pointer, length) constructor keeps embedded NUL bytes, which a plain char* conversion would
// cut off. bytes("\0", 1) is a one-character string holding NUL.
std::string bytes(const char* s, size_t n) { return std::string(s, n); }

// Written as results.json before each run, so the test can tell a kept earlier report from a
// replaced one byte for byte.
const std::string kEarlier = "{\"earlier\": true}";

std::vector<BadInput> catalogue() {
    const std::string p = kProgram;
    return {
        // Programs.
        {"unclosed comment", "/* the comment goes on\n" + p, {}, "", 3,
         "The comment that begins here is not closed with */. [prog.kiv, line 1, column 1]", Folder::Untouched},
        {"unterminated title", "title \"Rates;\n" + p, {}, "", 3,
         "The quoted string that begins here is not closed. [prog.kiv, line 1, column 7]", Folder::Untouched},
        {"empty program", "", {{"prog.kiv", ""}}, "", 3, "The program has no statements", Folder::Untouched},
        {"comments only", "/* nothing */\n* to run;\n", {}, "", 3,
         "there is no PROC step to run. [prog.kiv, line 3, column 1]", Folder::Untouched},
        {"no PROC step", "title 'x';\noptions nographics;\n", {}, "", 3, "The program has no PROC step to run.",
         Folder::Untouched},
        {"unknown statement", p + "frobnicate;\n", {}, "", 3,
         "Statement FROBNICATE is not known outside a PROC step. [prog.kiv, line 7, column 1]", Folder::Untouched},
        {"unknown procedure", replaced(p, "velmora", "means"), {}, "", 3,
         "Procedure MEANS is not known; the only procedure is VELMORA. [prog.kiv, line 1, column 1]",
         Folder::Untouched},
        {"NUL in the program", "", {{"prog.kiv", "proc velmora;\n  run" + bytes("\0", 1) + ";\n"}}, "", 3,
         "The program is not a text file: it holds a NUL byte here. [prog.kiv, line 2, column 6]", Folder::Untouched},
        {"gzip program", "", {{"prog.kiv", bytes("\x1F\x8B\x08\0\0\0\0\0", 8)}}, "", 3,
         "it is compressed (gzip)", Folder::Untouched},
        {"syntax error", replaced(p, "method=direct", "method=sideways"), {}, "", 2,
         "Syntax error: found \"sideways\"", Folder::Complete},
        {"METHOD= twice", replaced(p, "method=direct", "method=direct method=indirect"), {}, "", 2,
         "The option METHOD= is given twice with different values (first at line 1, column 37)",
         Folder::Complete},
        {"CL= twice", replaced(p, "method=direct", "method=direct cl=gamma cl=normal"), {}, "", 2,
         "The option CL= is given twice with different values (first at line 1, column 51)", Folder::Complete},
        {"option repeated as it was", replaced(p, "method=direct", "method=direct method=direct"), {}, "", 1,
         "WARNING: The option METHOD= is given twice (first at line 1, column 37); the repeat changes nothing.",
         Folder::Complete},
        {"unknown variable", replaced(p, "event=deaths", "event=death"), {}, "", 2,
         "Variable death was not found in data set WORK.STUDY (DATA=); did you mean deaths?", Folder::Complete},
        // Programs that are read as they are meant.
        {"byte order mark", "\xEF\xBB\xBF" + p, {}, "", 0, "ended with exit code 0", Folder::Complete},
        {"CR line ends", replaced_all(p, "\n", "\r"), {}, "", 0,
         "ended with exit code 0", Folder::Complete},

        // Data sets.
        {"data set missing", replaced(p, "data=study", "data=nosuch"), {}, "", 2,
         "nosuch.csv: data set WORK.NOSUCH does not exist", Folder::Complete},
        {"header and no rows", "", {{"study.csv", "year,region,agegrp,deaths,pyears\n"}}, "", 1,
         "study.csv, line 1: data set WORK.STUDY has no rows", Folder::Complete},
        {"empty CSV file", "", {{"study.csv", ""}}, "", 2, "study.csv, line 1: the file is empty", Folder::Complete},
        {"NUL in a CSV", "", {{"study.csv", std::string(kStudy) + "2019,C,1," + bytes("\0", 1) + ",5\n"}}, "", 2,
         "study.csv, line 6, column 10: this is not a text file: it holds a NUL byte", Folder::Complete},
        {"gzip CSV", "", {{"study.csv", bytes("\x1F\x8B\x08\0\0\0\0\0", 8)}}, "", 2,
         "study.csv: this is not a text file: it is compressed (gzip)", Folder::Complete},
        {"CR line ends in a CSV", "", {{"study.csv", replaced_all(kStudy, "\n", "\r")}},
         "", 0, "ended with exit code 0", Folder::Complete},
        {"quoted value not closed", "", {{"study.csv", std::string(kStudy) + "2019,\"C,1,5,5\n"}}, "", 2,
         "study.csv, line 6, column 6: a quoted value is not closed", Folder::Complete},
        {"row too short", "", {{"study.csv", std::string(kStudy) + "2019,C,1\n"}}, "", 2,
         "study.csv, line 6, column 9: the row has 3 values, but the header line names 5 variables",
         Folder::Complete},
        {"variable named twice", "", {{"study.csv", replaced(kStudy, "pyears", "Deaths")}}, "", 2,
         "study.csv, line 1, column 27: the variable name Deaths appears twice", Folder::Complete},
        {"not sorted by BY", "", {{"study.csv", std::string(kStudy) + "2018,A,1,5,1000\n"}}, "", 2,
         "study.csv line 6, column 1 (BY year=2019): data set WORK.STUDY is not sorted by BY year", Folder::Complete},
        {"count above 2^53", "", {{"study.csv", replaced(kStudy, "2019,A,1,5,", "2019,A,1,9007199254740993,")}}, "",
         1, "study.csv, line 2, column 10: the value \"9007199254740993\" of numeric variable deaths is a whole "
            "number above 2^53",
         Folder::Complete},

        // Schemas.
        {"schema number out of range", "", {{"study.schema.json", R"({"variables": {"agegrp": {"format": {"width": 1e400}}}})"}},
         "", 2, "study.schema.json: the schema holds a number out of range", Folder::Complete},
        {"schema not JSON", "", {{"study.schema.json", "{\"variables\": "}}, "", 2,
         "study.schema.json: the schema is not valid JSON", Folder::Complete},
        {"schema names an unknown variable", "", {{"study.schema.json", R"({"variables": {"sex": {"label": "Sex"}}})"}},
         "", 2, "study.schema.json: the schema describes variable sex, which data set WORK.STUDY does not have",
         Folder::Complete},
        {"schema declares text numeric", "",
         {{"study.schema.json", R"({"variables": {"region": {"type": "numeric"}}})"}}, "", 2,
         "study.csv, line 2, column 6: the value \"A\" of numeric variable region is not a number", Folder::Complete},

        // Options and paths.
        {"unknown command-line option", "", {}, "--frobnicate", 3, "--frobnicate", Folder::Untouched},
        {"module missing", "", {}, "--module /nonexistent/libvelmora.so", 3, "could not be loaded",
         Folder::Untouched},
        {"library folder missing", replaced(p, "data=study", "data=lib.study"), {}, "--lib lib=/nonexistent/folder",
         2, "/nonexistent/folder: the folder of library LIB does not exist", Folder::Complete},
    };
}

// Each row gets a fresh folder holding the base study.csv and ref.csv.
TEST(BadInput, EachKindEndsWithItsStatusOneLocatedMessageAndASoundReportFolder) {
    for (const BadInput& row : catalogue()) {
        SCOPED_TRACE(row.name);
        const fs::path dir = clitest::temp_dir();
        clitest::write_file(dir / "study.csv", kStudy);
        clitest::write_file(dir / "ref.csv", kRef);
        // Written after the base files, so a row's study.csv replaces the base one, while names
        // such as study.schema.json or prog.kiv are added beside it.
        for (const auto& [name, text] : row.files) clitest::write_file(dir / name, text);
        // An earlier report in the folder: kept by a run that cannot start.
        clitest::write_file(dir / "out" / "results.json", kEarlier);
        // Such rows run kiv on the file as it lies in the folder. The command passes --out and the
        // row's arguments and sends standard output and standard error to files.
        const bool own_program = row.files.count("prog.kiv") != 0;
        clitest::Run r;
        if (own_program) {
            const std::string cmd = std::string(KIV_EXE) + " " + (dir / "prog.kiv").string() + " --out " +
                                    (dir / "out").string() + " " + row.args + " >" + (dir / "stdout.txt").string() +
                                    " 2>" + (dir / "stderr.txt").string();
            // std::system returns a wait status. A run ended by a signal becomes -1, which no row
            // expects, so the status check fails.
            const int rc = std::system(cmd.c_str());
            // The log is standard error alone; stdout.txt is written but not read.
            r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
            r.log = clitest::read_file(dir / "stderr.txt");
        } else {
            // An empty program means kProgram. For example, "header and no rows" runs the base
            // program against a replaced study.csv.
            r = clitest::run_kiv(row.program.empty() ? kProgram : row.program, row.args, dir);
        }
        EXPECT_EQ(r.status, row.status) << r.log;
        // The message only has to occur somewhere in the log, so short messages such as
        // "--frobnicate" match by name alone.
        EXPECT_NE(r.log.find(row.message), std::string::npos) << r.log;

        const fs::path out = dir / "out";
        // A run that cannot start must neither change results.json nor add any file. Exactly one
        // entry is allowed, so even a stray log fails.
        if (row.folder == Folder::Untouched) {
            EXPECT_EQ(clitest::read_file(out / "results.json"), kEarlier);
            size_t entries = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++entries;
            EXPECT_EQ(entries, 1u) << "the run wrote into the report folder";
        } else {
            // A run that starts publishes all four files, even when its step fails.
            for (const char* f : {"results.json", "listing.txt", "report.html", "log.txt"})
                EXPECT_TRUE(fs::is_regular_file(out / f)) << f;
            const std::string results = clitest::read_file(out / "results.json");
            // Failing and warning runs must still replace the earlier results, not leave them
            // beside a new log.
            EXPECT_NE(results, kEarlier);
            // accept checks the JSON without throwing, so invalid output fails this row and the
            // loop goes on to the next.
            EXPECT_TRUE(nlohmann::json::accept(results)) << "results.json is not valid JSON";
            // The message must reach the published log as well, not only standard error.
            EXPECT_NE(clitest::read_file(out / "log.txt").find(row.message), std::string::npos)
                << "the report's log does not show the message";
        }
        // Removes the folder so the next row's files and earlier report start from nothing.
        fs::remove_all(dir);
    }
}

}  // namespace
