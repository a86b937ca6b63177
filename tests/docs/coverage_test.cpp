// The guide documents everything the single sources declare: every keyword a
// statement's grammar reaches is written in that statement's section of
// docs/statements.md, every column style of the table templates has its row
// (with the same heading) in docs/output.md, every table and plot is named
// there, and every message of abi/messages.def has its entry in
// docs/messages.md; every host option is in the OPTIONS section. A new option,
// column or message without a guide entry fails here.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "kiv/cli/host_options.h"
#include "tests/docs/guide_fixture.h"

namespace {

using guidetest::page;
using guidetest::sections;
using guidetest::source_dir;

// ---------------------------------------------------------------------------
// The grammar: keywords and rules of tools/grammar/velmora.grammar.

struct Grammar {
    std::set<std::string> keywords;
    // rule name -> alternatives -> symbols (actions, punctuation and %empty left out)
    std::map<std::string, std::vector<std::vector<std::string>>> rules;
};

std::string strip_comment(const std::string& line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == '#' && !quoted) return line.substr(0, i);
    }
    return line;
}

Grammar read_grammar() {
    Grammar g;
    std::istringstream in(kivtest::read_file(source_dir() / "tools/grammar/velmora.grammar"));
    std::string line, rules_text;
    while (std::getline(in, line)) {
        line = strip_comment(line);
        std::istringstream words(line);
        std::string first;
        if (!(words >> first)) continue;
        if (first == "%keyword") {
            for (std::string w; words >> w;) g.keywords.insert(w.back() == '$' ? w.substr(0, w.size() - 1) : w);
        } else if (first[0] != '%') {
            rules_text += line + "\n";
        }
    }
    // NAME <CODE> = a b | c ; ...
    std::istringstream tokens(rules_text);
    std::string name, token;
    std::vector<std::vector<std::string>> alternatives;
    enum { kName, kCode, kEquals, kBody } state = kName;
    while (tokens >> token) {
        switch (state) {
        case kName: name = token; state = kCode; break;
        case kCode: state = kEquals; break;
        case kEquals:
            alternatives.assign(1, {});
            state = kBody;
            break;
        case kBody:
            if (token == ";") {
                g.rules[name] = alternatives;
                state = kName;
            } else if (token == "|") {
                alternatives.emplace_back();
            } else if (token[0] != '@' && token[0] != '"' && token != "%empty") {
                alternatives.back().push_back(token.back() == '$' ? token.substr(0, token.size() - 1) : token);
            }
            break;
        }
    }
    return g;
}

// The keywords a rule reaches through its alternatives.
std::set<std::string> reached_keywords(const Grammar& g, const std::string& start) {
    std::set<std::string> seen, found;
    std::function<void(const std::string&)> visit = [&](const std::string& rule) {
        if (!seen.insert(rule).second) return;
        for (const auto& alternative : g.rules.at(rule))
            for (const std::string& symbol : alternative) {
                if (g.rules.count(symbol)) visit(symbol);
                else if (g.keywords.count(symbol)) found.insert(symbol);
            }
    };
    visit(start);
    return found;
}

// The first keyword a rule can start with (its first alternative's first symbol).
std::string first_keyword(const Grammar& g, std::string symbol) {
    while (g.rules.count(symbol)) symbol = g.rules.at(symbol).front().front();
    return symbol;
}

bool has_word(const std::string& text, const std::string& word) {
    const std::regex re("(^|[^A-Za-z0-9_])" + word + "($|[^A-Za-z0-9_])");
    return std::regex_search(text, re);
}

TEST(GuideCoverage, EveryKeywordOfAStatementIsInItsSection) {
    const Grammar g = read_grammar();
    ASSERT_TRUE(g.rules.count("statement")) << "the grammar has no rule 'statement'";
    ASSERT_GT(g.keywords.size(), 50u);
    const std::vector<guidetest::Section> doc = sections(page("statements.md"));
    for (const auto& alternative : g.rules.at("statement")) {
        ASSERT_EQ(alternative.size(), 1u);
        const std::string rule = alternative.front();
        const std::string statement = first_keyword(g, rule);
        const guidetest::Section* section = nullptr;
        for (const auto& s : doc)
            if (has_word(s.heading, statement)) section = &s;
        ASSERT_NE(section, nullptr) << "docs/statements.md has no section for the statement " << statement;
        for (const std::string& keyword : reached_keywords(g, rule))
            EXPECT_TRUE(has_word(section->heading + "\n" + section->text, keyword))
                << "the section " << section->heading << " of docs/statements.md does not mention " << keyword
                << ", which the grammar of " << statement << " takes";
    }
}

TEST(GuideCoverage, EveryHostOptionIsInTheOptionsSection) {
    const std::vector<guidetest::Section> doc = sections(page("statements.md"));
    const guidetest::Section* options = nullptr;
    for (const auto& s : doc)
        if (s.heading.rfind("OPTIONS", 0) == 0) options = &s;
    ASSERT_NE(options, nullptr) << "docs/statements.md has no section OPTIONS";
    std::vector<std::string> names = kiv::cli::known_host_options();
    names.insert(names.end(), {"GRAPHICS", "NOGRAPHICS"});
    for (const std::string& name : names)
        EXPECT_TRUE(has_word(options->text, name)) << "the OPTIONS section does not mention " << name;
}

// ---------------------------------------------------------------------------
// The output: column styles, tables and plots of the host templates.

TEST(GuideCoverage, EveryColumnTableAndPlotIsInTheOutputPage) {
    const std::string templates = kivtest::read_file(source_dir() / "kiv/vek/templates.cpp");
    const std::string summary = kivtest::read_file(source_dir() / "kiv/vek/by_summary.cpp");
    const std::string output = page("output.md");

    // The column reference: "| `Name` | Heading (Short) | ...".
    std::map<std::string, std::string> headings;
    // A "|" inside a cell is written "\\|".
    const std::regex row(R"(\n\| `(\w+)` \| ((?:[^|\\]|\\.)*(?:[^|\\ ]|\\.)) \|)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), row); it != std::sregex_iterator(); ++it)
        headings[(*it)[1]] = std::regex_replace((*it)[2].str(), std::regex(R"(\\\|)"), "|");

    const std::regex style(R"re(\{"(\w+)", "([^"]*)", F::\w+(?:, "([^"]*)")?\})re");
    int styles = 0;
    for (auto it = std::sregex_iterator(templates.begin(), templates.end(), style); it != std::sregex_iterator();
         ++it, ++styles) {
        const std::string name = (*it)[1], label = (*it)[2], short_label = (*it)[3];
        const std::string expected = short_label.empty() ? label : label + " (" + short_label + ")";
        ASSERT_TRUE(headings.count(name)) << "docs/output.md has no row for the column " << name;
        EXPECT_EQ(headings[name], expected) << "the heading of column " << name << " in docs/output.md";
    }
    EXPECT_GT(styles, 40);

    const std::regex summary_column(R"re(text_column\("(\w+)"\))re");
    for (auto it = std::sregex_iterator(summary.begin(), summary.end(), summary_column); it != std::sregex_iterator();
         ++it)
        EXPECT_TRUE(headings.count((*it)[1])) << "docs/output.md has no row for the column " << (*it)[1];

    // Tables and plots by name; a "Horiz" plot is the same plot turned.
    const std::regex path(R"re("Varo\.Velmora\.(?:Graphics\.)?(\w+?)(?:Horiz)?")re");
    int paths = 0;
    for (auto it = std::sregex_iterator(templates.begin(), templates.end(), path); it != std::sregex_iterator();
         ++it, ++paths)
        EXPECT_TRUE(output.find("`" + (*it)[1].str() + "`") != std::string::npos ||
                    output.find("\n### " + (*it)[1].str() + "\n") != std::string::npos)
            << "docs/output.md does not name the table or plot " << (*it)[1];
    EXPECT_GT(paths, 20);
}

// ---------------------------------------------------------------------------
// The messages, from the list itself.

struct Message {
    int set, number;
    const char* name;
};

#define KIV_MESSAGE(set, number, name, severity, parameters, text) {set, number, #name},
#define KIV_TEXT(set, number, name, parameters, text)
const Message kMessages[] = {
#include "abi/messages.def"
};
#undef KIV_MESSAGE
#undef KIV_TEXT

TEST(GuideCoverage, EveryMessageHasAnEntry) {
    const std::string messages = page("messages.md");
    for (const Message& m : kMessages) {
        const std::string heading =
            "\n### " + std::to_string(m.set) + "-" + std::to_string(m.number) + " " + m.name + "\n";
        const size_t at = messages.find(heading);
        ASSERT_NE(at, std::string::npos) << "docs/messages.md has no entry for " << m.name
                                         << " (run tools/gen_messages_doc.py)";
        // The entry says what to do, in words.
        const size_t next = messages.find("\n### ", at + 1);
        const std::string entry = messages.substr(at, next == std::string::npos ? std::string::npos : next - at);
        EXPECT_TRUE(std::regex_search(entry, std::regex("\nWhat to do: \\w+"))) << m.name;
    }
}

}  // namespace
