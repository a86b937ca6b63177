// Whole runs of kiv whose data hold a fault: each message issued while a row
// is read names the data set, the line and the BY group in the log, carries
// them as `where` in results.json and stands under its BY group in
// report.html; files written as R writes them read without edits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/run_helpers.h"

namespace {

using nlohmann::json;

// Study rows by year (BY), region (GROUP) and age group (STRATA); line 8 is
// the 2021 row of South, age group 1.
std::string study(const std::string& line8 = "2021,South,1,6,3000,0.002") {
    return "year,region,agegrp,deaths,pyears,risk\n"
           "2020,North,1,4,2000,0.002\n"
           "2020,North,2,12,3000,0.004\n"
           "2020,South,1,9,3000,0.003\n"
           "2020,South,2,10,2000,0.005\n"
           "2021,North,1,5,2500,0.002\n"
           "2021,North,2,15,3000,0.005\n" +
           line8 + "\n" +
           "2021,South,2,8,2000,0.004\n";
}
const char* const kStandard = "agegrp,stdpop,deaths,pyears\n1,10000,30,10000\n2,30000,120,20000\n";

const char* const kDirect =
    "proc velmora data=study refdata=ref method=direct;\n"
    "   population group=region event=deaths total=pyears;\n"
    "   reference total=stdpop;\n"
    "   strata agegrp;\n"
    "   by year;\n"
    "run;\n";

struct Located {
    clitest::Run run;
    json step;
    std::string html;
};

Located run(const std::string& program, const std::string& study_csv, const std::string& ref_csv) {
    Located r;
    const auto dir = clitest::temp_dir();
    clitest::write_file(dir / "study.csv", study_csv);
    clitest::write_file(dir / "ref.csv", ref_csv);
    r.run = clitest::run_kiv(program, "--no-graphics", dir);
    const auto results = dir / "out" / "results.json";
    EXPECT_TRUE(std::filesystem::exists(results)) << r.run.log;
    if (std::filesystem::exists(results)) r.step = json::parse(clitest::read_file(results)).at("steps").at(0);
    r.html = clitest::read_file(dir / "out" / "report.html");
    return r;
}

// The first message of results.json with this number (set 908; 0: a host message).
json message(const json& step, int number) {
    for (const json& m : step.at("messages"))
        if (m.value("number", -1) == number && m.value("severity", "") != "NOTE") return m;
    ADD_FAILURE() << "no message " << number;
    return json::object();
}

}  // namespace

TEST(LocatedMessages, EachRowFaultNamesDataSetLineAndByGroup) {
    const std::string risk_program =
        "proc velmora data=study refdata=ref method=direct stat=risk;\n"
        "   population group=region event=deaths total=pyears;\n"
        "   reference total=stdpop;\n"
        "   strata agegrp;\n"
        "   by year;\n"
        "run;\n";
    const std::string risk_given =
        "proc velmora data=study refdata=ref method=direct stat=risk;\n"
        "   population group=region risk=risk total=pyears;\n"
        "   reference total=stdpop;\n"
        "   strata agegrp;\n"
        "   by year;\n"
        "run;\n";
    const std::string indirect =
        "proc velmora data=study refdata=ref method=indirect;\n"
        "   population event=deaths total=pyears;\n"
        "   reference event=deaths total=pyears;\n"
        "   strata agegrp;\n"
        "   by year;\n"
        "run;\n";
    struct Case {
        const char* name;
        std::string program, study, ref;
        int number;             // 908 message; 0 for a reading error of the host
        const char* file;
        long line;
        const char* year;       // the BY group
        int exit_code;
        const char* text;       // part of the message text
    } cases[] = {
        {"TOTAL= zero", kDirect, study("2021,South,1,6,0,0.002"), kStandard, 145, "study.csv", 8, "2021", 1008,
         "TOTAL= variable of the POPULATION statement"},
        {"negative EVENT=", kDirect, study("2021,South,1,-6,3000,0.002"), kStandard, 144, "study.csv", 8, "2021",
         1008, "EVENT= variable of the POPULATION statement has a negative value"},
        {"EVENT= above TOTAL=", risk_program, study("2021,South,1,6000,3000,0.002"), kStandard, 146, "study.csv",
         8, "2021", 1008, "greater than its TOTAL= variable"},
        {"RISK= above 1", risk_given, study("2021,South,1,6,3000,1.5"), kStandard, 147, "study.csv", 8, "2021",
         1008, "risk greater than 1"},
        {"reference TOTAL= zero", kDirect, study(), "agegrp,stdpop\n1,10000\n2,0\n", 145, "ref.csv", 3, "2020",
         1008, "TOTAL= variable of the REFERENCE statement"},
        {"reference stratum not in the study (143)", kDirect, study(), std::string(kStandard) + "3,5000,1,100\n",
         143, "ref.csv", 4, "2020", 4, "The stratum agegrp=3 of the reference data set"},
        {"reference stratum not in the study (142)", indirect, study(), std::string(kStandard) + "3,5000,1,100\n",
         142, "ref.csv", 4, "2020", 1008, "The stratum agegrp=3 of the reference data set"},
        {"BY values out of order", kDirect, study("2020,South,1,6,3000,0.002"), kStandard, 0, "study.csv", 8,
         "2021", 1008, "not sorted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Located r = run(c.program, c.study, c.ref);
        ASSERT_FALSE(r.step.is_null()) << r.run.log;
        EXPECT_EQ(r.step.value("exit_code", -1), c.exit_code) << r.run.log;

        // The log: file, line and BY group head the message.
        const std::string head = std::string(c.file) + " line " + std::to_string(c.line);
        const std::string by = "(BY year=" + std::string(c.year) + "): ";
        EXPECT_NE(r.run.log.find(head), std::string::npos) << r.run.log;
        const size_t at = r.run.log.find(head);
        if (at != std::string::npos) {
            const std::string line = r.run.log.substr(at, r.run.log.find('\n', at) - at);
            EXPECT_NE(line.find(by), std::string::npos) << line;
            EXPECT_NE(line.find(c.text), std::string::npos) << line;
        }

        // results.json: the text and where it was issued.
        const json m = message(r.step, c.number);
        ASSERT_TRUE(m.contains("where") && m.at("where").is_object()) << m.dump();
        const json& w = m.at("where");
        EXPECT_EQ(w.value("file", ""), c.file);
        EXPECT_EQ(w.value("line", 0L), c.line);
        EXPECT_EQ(w.at("by").value("year", ""), c.year);
        EXPECT_NE(m.value("text", "").find(c.text), std::string::npos) << m.dump();
        EXPECT_EQ(m.value("text", "").find(c.file), std::string::npos) << "the text holds no location";

        // report.html: under its BY group's line, before the next group's.
        const size_t group = r.html.find("\">year=" + std::string(c.year) + "</div>");
        const size_t item = r.html.find(head);
        ASSERT_NE(group, std::string::npos);
        ASSERT_NE(item, std::string::npos);
        EXPECT_LT(group, item);
        const size_t next = r.html.find("<div class=\"by\"", group + 1);
        if (next != std::string::npos) {
            EXPECT_LT(item, next);
        }
    }
}

TEST(LocatedMessages, ExitCodeInWords) {
    Located r = run(kDirect, study("2021,South,1,6,0,0.002"), kStandard);
    EXPECT_EQ(r.step.value("exit_status", ""), "stopped: data error");
    EXPECT_NE(r.html.find("exit code 1008 (stopped: data error)"), std::string::npos);
    EXPECT_NE(r.run.log.find("ended with exit code 1008 (stopped: data error)."), std::string::npos);
    EXPECT_NE(r.run.out.find("exit code 1008 (stopped: data error)"), std::string::npos) << r.run.out;
    // The listing shows the error under its BY line, after the first year's tables.
    const size_t group = r.run.out.find(" year=2021 ");
    const size_t error = r.run.out.find("ERROR: study.csv line 8 (BY year=2021): ");
    ASSERT_NE(group, std::string::npos) << r.run.out;
    ASSERT_NE(error, std::string::npos) << r.run.out;
    EXPECT_LT(group, error);

    r = run(kDirect, study(), kStandard);
    EXPECT_EQ(r.step.value("exit_status", ""), "completed");
}

// A variable needed as a number that reads as character names the first line
// and value that made it so.
TEST(LocatedMessages, CharacterVariableNamesItsFirstText) {
    std::string csv = study();
    csv.replace(csv.find("2021,North,2,15"), 15, "2021,North,2,n/a");
    Located r = run(kDirect, csv, kStandard);
    EXPECT_EQ(r.step.value("exit_code", -1), 1008);
    EXPECT_NE(r.run.log.find("deaths of data set WORK.STUDY is character, but is needed as a number: line 7 has "
                             "\"n/a\""),
              std::string::npos)
        << r.run.log;
}

// A file as a data-frame CSV writer writes it: quoted header and strings, a first
// column of row names headed "", NA for a missing number; it gives the same
// estimates as the plain file with empty fields.
TEST(RStyleCsv, ReadsWithoutEdits) {
    const std::string plain =
        "year,region,agegrp,deaths,pyears\n"
        "2020,North,1,4,2000\n2020,North,2,12,3000\n2020,North,1,,\n"
        "2020,South,1,9,3000\n2020,South,2,10,2000\n2020,South,,5,100\n";
    const std::string r_style =
        "\"\",\"year\",\"region\",\"agegrp\",\"deaths\",\"pyears\"\r\n"
        "\"1\",2020,\"North\",1,4,2000\r\n\"2\",2020,\"North\",2,12,3000\r\n\"3\",2020,\"North\",1,NA,NA\r\n"
        "\"4\",2020,\"South\",1,9,3000\r\n\"5\",2020,\"South\",2,10,2000\r\n\"6\",2020,\"South\",NA,5,100\r\n";
    const std::string program =
        "proc velmora data=study refdata=ref method=direct;\n"
        "   population group=region event=deaths total=pyears;\n"
        "   reference total=stdpop;\n"
        "   strata agegrp / stats;\n"
        "run;\n";
    Located a = run(program, plain, kStandard);
    Located b = run(program, r_style, kStandard);
    ASSERT_FALSE(a.step.is_null());
    ASSERT_FALSE(b.step.is_null());
    EXPECT_EQ(a.step.value("exit_code", -1), 0) << a.run.log;
    EXPECT_EQ(b.step.value("exit_code", -1), 0) << b.run.log;
    EXPECT_EQ(b.step.at("outputs"), a.step.at("outputs"));
}
