// The summary across BY groups, as a whole run delivers it: one table after
// the last group whose rows are the groups' own estimates and limits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "tests/cli/run_helpers.h"

using nlohmann::json;

namespace {

// Five BY groups (years), two populations, three age strata.
std::string study_csv() {
    std::string s = "year,region,age,d,t\n";
    for (int y = 1; y <= 5; ++y)
        for (const char* region : {"A", "B"})
            for (int a = 1; a <= 3; ++a) {
                const int d = 5 + 3 * a + y + (region[0] == 'A' ? 2 * a : 0);
                const int t = 1000 * a + 100 * y + (region[0] == 'A' ? 0 : 300);
                s += std::to_string(2020 + y) + "," + region + "," + std::to_string(a) + "," + std::to_string(d) +
                     "," + std::to_string(t) + "\n";
            }
    return s;
}

const char* kRef = "age,rd,rt\n1,30,10000\n2,60,12000\n3,120,9000\n";

struct Expect {
    const char* table;      // the per-group table
    const char* estimate;   // its estimate column
    const char* lower;
    const char* upper;
    const char* reference = nullptr;   // the column of the reference value, or null
    double fixed = -1;                 // else the reference value: 1 (ratio), 0 (difference), -1 none
};

struct Case {
    const char* method;
    const char* program;
    std::vector<Expect> sources;
};

}  // namespace

TEST(BySummary, RowsAreTheGroupsOwnEstimatesForEachMethod) {
    const Case cases[] = {
        {"DIRECT",
         "proc velmora data=study refdata=ref method=direct effect;\n population group=region event=d total=t;\n"
         " reference total=rt;\n strata age;\n by year;\nrun;\n",
         {{"Velmora", "Velmora", "LowerCL", "UpperCL"}, {"Effect", "RateRatio", "LowerCL", "UpperCL", nullptr, 1}}},
        {"DIRECT, RISK",
         "proc velmora data=study refdata=ref method=direct stat=risk effect=diff;\n"
         " population group=region event=d total=t;\n reference total=rt;\n strata age;\n by year;\nrun;\n",
         {{"StdRisk", "StdRisk", "LowerCL", "UpperCL"}, {"Effect", "RiskDiff", "LowerCL", "UpperCL", nullptr, 0}}},
        {"INDIRECT",
         "proc velmora data=study refdata=ref method=indirect;\n population event=d total=t;\n"
         " reference event=rd total=rt;\n strata age;\n by year;\nrun;\n",
         {{"Velmora", "Velmora", "LowerCL", "UpperCL", "RefCrudeRate"}, {"Smr", "Smr", "SmrLcl", "SmrUcl", nullptr, 1}}},
        {"MH",
         "proc velmora data=study method=mh effect=ratio;\n population group(exposed='A')=region event=d total=t;\n"
         " strata age;\n by year;\nrun;\n",
         {{"Velmora", "Velmora", "LowerCL", "UpperCL"}, {"Effect", "RateRatio", "LowerCL", "UpperCL", nullptr, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const auto dir = clitest::temp_dir();
        clitest::write_file(dir / "study.csv", study_csv());
        clitest::write_file(dir / "ref.csv", kRef);
        const auto r = clitest::run_kiv(c.program, "--quiet", dir);
        ASSERT_EQ(r.status, 0) << clitest::read_file(dir / "out" / "log.txt");
        const json doc = json::parse(clitest::read_file(dir / "out" / "results.json"));
        const json& outputs = doc["steps"][0]["outputs"];

        // The expected rows, from the groups' tables in delivery order.
        std::vector<json> expected;
        std::set<std::string> years;
        for (const json& o : outputs) {
            if (o["kind"] != "table" || o["by"].is_null()) continue;
            for (const Expect& e : c.sources) {
                if (o["name"] != e.table) continue;
                years.insert(o["by"]["year"].get<std::string>());
                for (const json& row : o["rows"])
                    expected.push_back({o["by"]["year"], row[e.estimate], row[e.lower], row[e.upper],
                                        e.reference ? row[e.reference]
                                        : e.fixed >= 0 ? json(int(e.fixed))
                                                       : json(nullptr)});
            }
        }
        EXPECT_EQ(years.size(), 5u);

        // The summary, before its plot at the end: an ordinary table of the group "summary".
        ASSERT_GE(outputs.size(), 2u);
        const json& sum = outputs[outputs.size() - 2];
        ASSERT_EQ(sum["name"], "BySummary");
        EXPECT_EQ(sum["kind"], "table");
        EXPECT_EQ(sum["group"], "summary");
        EXPECT_TRUE(sum["by"].is_null());
        ASSERT_EQ(sum["rows"].size(), expected.size());
        // Per group: one row per population of the main table, and its comparison or SMR.
        EXPECT_EQ(expected.size(), std::string(c.method) == "INDIRECT" ? 10u : 15u);
        for (size_t i = 0; i < expected.size(); ++i) {
            const json& row = sum["rows"][i];
            const json got = {row["year"], row["Estimate"], row["LowerCL"], row["UpperCL"], row["Reference"]};
            EXPECT_EQ(got, expected[i]) << "row " << i;
        }
        // Beside it, the forest plot: a graph entry of the same group, one mark per row.
        const json& plot = outputs[outputs.size() - 1];
        ASSERT_EQ(plot["kind"], "graph");
        EXPECT_EQ(plot["group"], "summary");
        const std::string svg = clitest::read_file(dir / "out" / plot["file"].get<std::string>());
        size_t marks = 0;
        for (size_t at = svg.find("class=\"mark\""); at != std::string::npos; at = svg.find("class=\"mark\"", at + 1))
            ++marks;
        EXPECT_EQ(marks, expected.size());
        EXPECT_NE(svg.find("<desc>"), std::string::npos);
        // The listing shows it after the last group.
        const std::string listing = clitest::read_file(dir / "out" / "listing.txt");
        const size_t at = listing.find("Summary across BY groups");
        ASSERT_NE(at, std::string::npos);
        EXPECT_GT(at, listing.rfind("year=2025"));
    }
}
