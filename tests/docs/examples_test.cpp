// The guide's programs run, and what the guide quotes of them is what they
// give. Every program of the guide is a file docs/examples/NAME.kiv, shown in
// a page after the marker <!-- program: NAME --> exactly as the file holds it;
// a listing excerpt after <!-- listing: NAME --> has every line in the run's
// listing; and a number followed by <!--= NAME TABLE [KEY=VALUE ...] COLUMN -->
// is, to the decimals written, the value of COLUMN in the one row of TABLE
// (of the run's results.json) that the KEY=VALUE pairs select (a BY variable,
// or a column of the row; %20 stands for a blank).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "tests/docs/guide_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One program's run: its exit status (-1 until run or when the process did not exit normally), its
// parsed results.json, its listing, and its captured stderr.
struct ExampleRun {
    int status = -1;
    json results;
    std::string listing, log;
};

// std::system returns a wait status. The exit code is taken only when the process exited normally,
// and a process ended by a signal gives -1.
int run_command(const std::string& command) {
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Runs every docs/examples/*.kiv once for all the tests of this file.
class GuideExamples : public ::testing::Test {
protected:
    // Runs each .kiv file of docs/examples once, writing output into its own folder named after
    // the file's stem. Stdout is discarded and stderr goes to NAME.log. The log, listing.txt and
    // results.json are then read back. json::parse with exceptions off yields a discarded value
    // for a missing or bad file, which later tests see as not an object.
    static void SetUpTestSuite() {
        out_ = new kivtest::TempDir("kivguide");
        // Heap-allocated statics hold the runs across every test of the suite until
        // TearDownTestSuite.
        runs_ = new std::map<std::string, ExampleRun>;
        for (const auto& e : fs::directory_iterator(guidetest::docs_dir() / "examples")) {
            if (e.path().extension() != ".kiv") continue;
            const std::string name = e.path().stem().string();
            const fs::path out = fs::path(out_->path()) / name;
            ExampleRun r;
            r.status = run_command(std::string(KIV_EXE) + " " + e.path().string() + " --out " + out.string() +
                                   " >/dev/null 2>" + (fs::path(out_->path()) / (name + ".log")).string());
            r.log = kivtest::read_file(fs::path(out_->path()) / (name + ".log"));
            r.listing = kivtest::read_file(out / "listing.txt");
            r.results = json::parse(kivtest::read_file(out / "results.json"), nullptr, false);
            (*runs_)[name] = std::move(r);
        }
    }
    static void TearDownTestSuite() {
        delete runs_;
        delete out_;
    }
    // Returns null for a program with no run, and every caller asserts on that.
    static const ExampleRun* run(const std::string& name) {
        auto it = runs_->find(name);
        return it == runs_->end() ? nullptr : &it->second;
    }
    static inline kivtest::TempDir* out_ = nullptr;
    static inline std::map<std::string, ExampleRun>* runs_ = nullptr;
};

// Gives the text that a marker's VALUE is compared with: strings as they are, integers in decimal
// so that year=2023 matches, and any other value as its JSON text.
std::string value_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    return v.dump();
}

// Each search restarts from the start of the string, so "a%20b" becomes "a b".
std::string decode(std::string s) {
    for (size_t at; (at = s.find("%20")) != std::string::npos;) s.replace(at, 3, " ");
    return s;
}

// The value a selector "NAME TABLE KEY=VALUE ... COLUMN" names, or an error.
struct Selected {
    const json* value = nullptr;
    std::string error;
};

// The selector's first word is the program, which the caller handles. The second word is the
// table, the last is the column, and the words between are KEY=VALUE pairs, where a pair without
// "=" wants an empty value. Every table output of that name in every step is searched. In "smr Smr
// year=2023 town=Bramley SmrLcl", the one row of Smr whose year and town match gives its SmrLcl.
Selected select(const json& results, const std::vector<std::string>& words) {
    Selected out;
    if (words.size() < 3) {
        out.error = "a selector needs NAME TABLE [KEY=VALUE ...] COLUMN";
        return out;
    }
    const std::string& table = words[1];
    const std::string& column = words.back();
    std::vector<std::pair<std::string, std::string>> keys;
    for (size_t i = 2; i + 1 < words.size(); ++i) {
        const size_t eq = words[i].find('=');
        keys.emplace_back(words[i].substr(0, eq), eq == std::string::npos ? "" : decode(words[i].substr(eq + 1)));
    }
    int matches = 0;
    // Checked first because a failed parse leaves a value that is not an object.
    if (!results.is_object() || !results.contains("steps")) {
        out.error = "no results";
        return out;
    }
    for (const json& step : results.at("steps"))
        for (const json& o : step.at("outputs")) {
            if (o.value("kind", "") != "table" || o.value("name", "") != table) continue;
            for (const json& row : o.at("rows")) {
                bool all = true;
                for (const auto& [key, wanted] : keys) {
                    // A key found among the output's BY values is matched there, even if the row
                    // has a field of the same name.
                    if (o.contains("by") && o.at("by").is_object() && o.at("by").contains(key)) {
                        all = all && value_text(o.at("by").at(key)) == wanted;
                    } else if (row.contains(key)) {
                        // A row field also matches through its _formatted text, so a marker can
                        // quote what the table shows.
                        const bool formatted =
                            row.contains(key + "_formatted") && value_text(row.at(key + "_formatted")) == wanted;
                        all = all && (value_text(row.at(key)) == wanted || formatted);
                    } else {
                        all = false;
                    }
                }
                // A row lacking the column is not counted, even when all keys match.
                if (all && row.contains(column)) {
                    ++matches;
                    out.value = &row.at(column);
                }
            }
        }
    // Both zero and several matches fail, and the value is cleared so the last match is not used.
    if (matches != 1) {
        out.value = nullptr;
        out.error = std::to_string(matches) + " rows match";
    }
    return out;
}

std::vector<std::string> words_of(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Trims the line and joins its words with single blanks, so differences in column alignment do not
// count.
std::string collapse(const std::string& line) {
    std::string out;
    for (const std::string& w : words_of(line)) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The fenced block that begins at or after `from`: its info string and body.
struct Block {
    std::string info, body;
};

// Finds the next fence at or after from. The info string is the rest of that line. The body runs
// from the following line up to and including the newline before the closing fence, so it equals a
// file that ends in a newline. A missing opening or closing fence gives an empty Block.
Block block_after(const std::string& text, size_t from) {
    const size_t open = text.find("```", from);
    if (open == std::string::npos) return {};
    const size_t info_end = text.find('\n', open);
    const size_t close = text.find("\n```", info_end);
    if (info_end == std::string::npos || close == std::string::npos) return {};
    return {text.substr(open + 3, info_end - open - 3), text.substr(info_end + 1, close - info_end)};
}

TEST_F(GuideExamples, EveryProgramRunsCleanly) {
    // Requiring at least five runs keeps an empty or unreadable examples folder from passing.
    ASSERT_GE(runs_->size(), 5u);
    for (const auto& [name, r] : *runs_) {
        EXPECT_EQ(r.status, 0) << "docs/examples/" << name << ".kiv:\n" << r.log;
        EXPECT_TRUE(r.results.is_object()) << name << ": no results.json";
        EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << name << ":\n" << r.log;
    }
}

TEST_F(GuideExamples, EveryProgramShownIsItsFileAndEveryFileIsShown) {
    std::set<std::string> shown;
    const std::regex marker(R"(<!-- program: (\w+) -->)");
    for (const fs::path& p : guidetest::pages()) {
        const std::string text = kivtest::read_file(p);
        size_t programs = 0, blocks = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), marker); it != std::sregex_iterator(); ++it) {
            const std::string name = (*it)[1];
            const Block b = block_after(text, size_t(it->position() + it->length()));
            EXPECT_EQ(b.info, "kiv") << p.filename() << ": the program " << name << " is not followed by a kiv block";
            EXPECT_EQ(b.body, kivtest::read_file(guidetest::docs_dir() / "examples" / (name + ".kiv")))
                << p.filename() << " shows docs/examples/" << name << ".kiv otherwise than the file holds it";
            shown.insert(name);
            ++programs;
        }
        // Counts every kiv block, so a block with no marker makes the count exceed the markers
        // found. The step past each hit avoids finding the same block twice.
        for (size_t at = 0; (at = text.find("```kiv\n", at)) != std::string::npos; at += 6) ++blocks;
        EXPECT_EQ(blocks, programs) << p.filename() << ": a kiv block without a <!-- program: NAME --> marker";
    }
    // Every program that was run must be shown on some page.
    for (const auto& [name, r] : *runs_) EXPECT_TRUE(shown.count(name)) << "no page shows docs/examples/" << name;
}

TEST_F(GuideExamples, ListingExcerptsAreInTheListing) {
    const std::regex marker(R"(<!-- listing: (\w+) -->)");
    int excerpts = 0;
    for (const fs::path& p : guidetest::pages()) {
        const std::string text = kivtest::read_file(p);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), marker); it != std::sregex_iterator(); ++it) {
            const ExampleRun* r = run((*it)[1]);
            ASSERT_NE(r, nullptr) << p.filename() << ": no program " << (*it)[1];
            std::vector<std::string> listing;
            std::istringstream in(r->listing);
            for (std::string line; std::getline(in, line);) listing.push_back(collapse(line));
            // The fence is searched from the marker's start. Each non-blank excerpt line, once
            // collapsed, must appear inside some collapsed listing line.
            std::istringstream excerpt(block_after(text, size_t(it->position())).body);
            for (std::string line; std::getline(excerpt, line);) {
                const std::string want = collapse(line);
                if (want.empty()) continue;
                bool found = false;
                for (const std::string& l : listing) found = found || l.find(want) != std::string::npos;
                EXPECT_TRUE(found) << p.filename() << ": not in the listing of " << (*it)[1] << ": " << line;
            }
            ++excerpts;
        }
    }
    EXPECT_GE(excerpts, 5);
}

TEST_F(GuideExamples, QuotedNumbersAreTheResults) {
    // A number may carry a minus sign, thousands commas and decimals, and may be followed by
    // blanks before the marker. The marker's inner text is the selector.
    const std::regex quoted(R"((-?[0-9][0-9,]*(?:\.[0-9]+)?)\s*<!--=\s*([^>]*?)\s*-->)");
    int numbers = 0;
    for (const fs::path& p : guidetest::pages()) {
        const std::string text = kivtest::read_file(p);
        size_t markers = 0;
        // Markers are counted separately, so one with no number before it leaves matched below
        // markers.
        for (size_t at = 0; (at = text.find("<!--=", at)) != std::string::npos; ++at) ++markers;
        size_t matched = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted); it != std::sregex_iterator();
             ++it, ++matched) {
            std::string number = (*it)[1];
            // Commas are removed so that "1,234" reads as 1234.
            number.erase(std::remove(number.begin(), number.end(), ','), number.end());
            const std::vector<std::string> words = words_of((*it)[2]);
            const std::string where = p.filename().string() + ": " + (*it)[0].str();
            const ExampleRun* r = words.empty() ? nullptr : run(words[0]);
            ASSERT_NE(r, nullptr) << where << ": no such program";
            const Selected s = select(r->results, words);
            ASSERT_NE(s.value, nullptr) << where << ": " << s.error;
            ASSERT_TRUE(s.value->is_number()) << where << ": the value is " << s.value->dump();
            const size_t dot = number.find('.');
            const int decimals = dot == std::string::npos ? 0 : int(number.size() - dot - 1);
            // The tolerance is half a unit in the last written decimal, with a tiny slack for
            // values that lie exactly halfway in binary. "609.6" has one decimal, so any result
            // within about 0.05 of it passes.
            const double tolerance = 0.5 * std::pow(10.0, -decimals) * (1 + 1e-9) + 1e-12;
            EXPECT_NEAR(std::stod(number), s.value->get<double>(), tolerance) << where;
            ++numbers;
        }
        EXPECT_EQ(matched, markers) << p.filename() << ": a <!--= ... --> marker without a number before it";
    }
    EXPECT_GE(numbers, 20);
}

// The guide's numbers are also right, not only those of the run: values of
// its examples computed independently (scipy 1.10: chi2.ppf, poisson.cdf/sf;
// Python's statistics.NormalDist), from the formulas of docs/methods.md and the data of docs/examples).
TEST_F(GuideExamples, ExampleResultsMatchIndependentValues) {
    struct Case {
        const char* selector;
        double expected;
    };
    const Case cases[] = {
        // Directly standardized rate of Ashford 2023 with gamma limits (average and conservative).
        {"direct Velmora town=Ashford Velmora", 609.6482464903517},
        {"direct Velmora town=Ashford LowerCL", 576.8863347548827},
        {"direct Velmora town=Ashford UpperCL", 644.1364783234059},
        {"by Velmora year=2023 town=Ashford UpperCL", 644.4719495791893},
        // SMR of Bramley 2023: exact limits; Ashford 2023: exact two-sided p-value.
        {"smr Smr year=2023 town=Bramley SmrLcl", 1.2549262067029088},
        {"smr Smr year=2023 town=Bramley SmrUcl", 1.43826241981064},
        {"smr Smr year=2023 town=Ashford pValue", 0.8301580112686764},
        // A stratum without deaths: exact upper limit -ln(0.025) / E.
        {"smr StrataSMR year=2023 town=Bramley age=0 SmrUcl", 0.9071015051099841},
        // Mantel-Haenszel rate ratio 2022 with the Greenland-Robins variance.
        {"mh Effect RateRatio", 0.7517584805164532},
        {"mh Effect LowerCL", 0.6883524258739895},
        {"mh Effect UpperCL", 0.821005043035705},
        // Standardized risks with the binomial variance: normal limits, difference and its test.
        {"risk StdRisk site=Eastfield LowerCL", 0.04980265851768391},
        {"risk StdRisk site=Eastfield UpperCL", 0.07619734148231609},
        {"risk Effect RiskDiff", 0.009833333333333333},
        {"risk Effect LowerCL", -0.008926144794026244},
        {"risk Effect ProbZ", 0.30424491387635966},
    };
    // Each expected value must match within a relative 1e-7. All the listed expected values are
    // non-zero, so the bound is never zero.
    for (const Case& c : cases) {
        const std::vector<std::string> words = words_of(c.selector);
        const ExampleRun* r = run(words[0]);
        ASSERT_NE(r, nullptr) << c.selector;
        const Selected s = select(r->results, words);
        ASSERT_NE(s.value, nullptr) << c.selector << ": " << s.error;
        EXPECT_NEAR(s.value->get<double>(), c.expected, 1e-7 * std::fabs(c.expected)) << c.selector;
    }
}

// ---------------------------------------------------------------------------
// Help at the command line, from the same page.

struct Output {
    int status;
    std::string out, err;
};

// Runs the executable with the given arguments, sends stdout and stderr to files in a fresh
// temporary folder, and returns them with the exit code.
Output kiv(const std::string& args) {
    kivtest::TempDir dir("kivhelp");
    const fs::path out = fs::path(dir.path()) / "out.txt", err = fs::path(dir.path()) / "err.txt";
    const int status = run_command(std::string(KIV_EXE) + " " + args + " >" + out.string() + " 2>" + err.string());
    return {status, kivtest::read_file(out), kivtest::read_file(err)};
}

TEST(GuideHelp, HelpNamesTheGuideAndListsTheStatements) {
    const Output o = kiv("--help");
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("docs/README.md"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("--help-statement"), std::string::npos) << o.out;
    for (const char* statement : {"PROC VELMORA", "POPULATION", "REFERENCE", "STRATA", "BY", "TITLE", "LIBNAME"})
        EXPECT_NE(o.out.find(statement), std::string::npos) << statement << " missing from:\n" << o.out;
}

// The block after the marker, from the line after its opening fence up to and including the
// newline before the closing fence, must equal the help output byte for byte.
TEST(GuideHelp, TheReadmeShowsTheHelpAsItIs) {
    const std::string readme = kivtest::read_file(guidetest::source_dir() / "README.md");
    const size_t marker = readme.find("<!-- kiv --help -->");
    ASSERT_NE(marker, std::string::npos) << "README.md has no <!-- kiv --help --> block";
    const size_t open = readme.find("```\n", marker);
    const size_t close = readme.find("\n```\n", open);
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(readme.substr(open + 4, close + 1 - (open + 4)), kiv("--help").out)
        << "update the kiv --help block of README.md";
}

// Statement names work in any case, by either of the STRATA names, or as "proc" alone or the
// quoted two words. The output must start with the section's "## " heading, include each "### "
// line of that section, and hold no backticks and no other "## " section.
TEST(GuideHelp, HelpStatementPrintsThatSectionOfTheGuide) {
    // Any name of a statement, in any case; each subheading of its section is printed.
    const struct {
        const char* name;
        const char* heading;
    } cases[] = {{"strata", "STRATA, STRATUM"}, {"Stratum", "STRATA, STRATUM"}, {"velmora", "PROC VELMORA"}, {"proc", "PROC VELMORA"},
                 {"'proc velmora'", "PROC VELMORA"}, {"by", "BY"}, {"population", "POPULATION"}};
    const std::vector<guidetest::Section> doc = guidetest::sections(guidetest::page("statements.md"));
    for (const auto& c : cases) {
        const Output o = kiv("--help-statement " + std::string(c.name));
        EXPECT_EQ(o.status, 0) << c.name << "\n" << o.err;
        EXPECT_EQ(o.out.rfind("## " + std::string(c.heading) + "\n", 0), 0u) << c.name << ":\n" << o.out;
        for (const auto& s : doc) {
            if (s.heading != c.heading) continue;
            std::istringstream in(s.text);
            int subheadings = 0;
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("### ", 0) != 0) continue;
                ++subheadings;
                EXPECT_NE(o.out.find(line + "\n"), std::string::npos) << c.name << " lacks " << line;
            }
            // Only the BY section is allowed to have no subheadings.
            if (std::string(c.heading) != "BY") {
                EXPECT_GT(subheadings, 0) << c.heading;
            }
        }
        EXPECT_EQ(o.out.find('`'), std::string::npos) << "Markdown left in the help of " << c.name;
        EXPECT_EQ(o.out.find("\n## "), std::string::npos) << "more than the section of " << c.name;
    }
    // An unknown name exits with status 3, and its error text must contain POPULATION.
    const Output unknown = kiv("--help-statement frequency");
    EXPECT_EQ(unknown.status, 3);
    EXPECT_NE(unknown.err.find("no statement is called frequency"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("POPULATION"), std::string::npos) << unknown.err;
}

}  // namespace
