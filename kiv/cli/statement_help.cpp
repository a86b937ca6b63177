// The statement sections of the guide's page docs/statements.md: a heading
// "## NAME[, OTHER NAME]" written in capitals opens a statement's section,
// which runs to the next "## " heading.
#include "kiv/cli/statement_help.h"

#include <cctype>
#include <sstream>

#include "kiv/cli/statement_guide.inc"   // kStatementGuide, written from docs/statements.md

namespace kiv::cli {
namespace {

struct Section {
    std::vector<std::string> names;   // upper-case, as in the heading
    std::string text;                 // the heading and the body, as written
};

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// "## STRATA, STRATUM" names a statement; "## How the options combine" does not.
std::optional<std::vector<std::string>> statement_names(std::string_view heading) {
    std::vector<std::string> names;
    std::string current;
    for (char c : heading) {
        if (c == ',') {
            names.push_back(trim(current));
            current.clear();
        } else if (std::isupper(static_cast<unsigned char>(c)) || c == ' ' || c == '_') {
            current += c;
        } else {
            return std::nullopt;
        }
    }
    names.push_back(trim(current));
    for (const std::string& n : names)
        if (n.empty()) return std::nullopt;
    return names;
}

std::vector<Section> sections() {
    std::vector<Section> out;
    std::istringstream in{std::string(kStatementGuide)};
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            inside = false;
            if (auto names = statement_names(std::string_view(line).substr(3))) {
                out.push_back({std::move(*names), {}});
                inside = true;
            }
        } else if (line.rfind("# ", 0) == 0) {
            inside = false;
        }
        if (inside) out.back().text += line + "\n";
    }
    return out;
}

// The Markdown made plain for a terminal: no backticks, no HTML comments,
// links as their text with the page they point to ("Data (docs/data.md)").
std::string plain(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 4, "<!--") == 0) {
            const size_t end = text.find("-->", i + 4);
            i = end == std::string::npos ? text.size() : end + 3;
            continue;
        }
        if (text[i] == '[') {
            const size_t close = text.find("](", i);
            const size_t end = close == std::string::npos ? close : text.find(')', close);
            if (end != std::string::npos && text.find('\n', i) > close) {
                std::string target = text.substr(close + 2, end - close - 2);
                target = target.substr(0, target.find('#'));
                for (size_t k = i + 1; k < close; ++k)
                    if (text[k] != '`') out += text[k];
                // A link within the page points to another part of docs/statements.md.
                out += " (docs/" + (target.empty() ? std::string("statements.md") : target) + ")";
                i = end + 1;
                continue;
            }
        }
        if (text[i] != '`') out += text[i];
        ++i;
    }
    while (out.size() > 1 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
    return out;
}

}  // namespace

std::vector<std::string> guide_statements() {
    std::vector<std::string> out;
    for (const Section& s : sections()) out.push_back(s.names.front());
    return out;
}

std::optional<std::string> statement_help(std::string_view name) {
    std::string wanted = upper(trim(name));
    for (const Section& s : sections())
        for (const std::string& n : s.names) {
            // "PROC" and "VELMORA" find "PROC VELMORA" too.
            const bool proc = n.rfind("PROC ", 0) == 0 && (wanted == "PROC" || n.substr(5) == wanted);
            if (n == wanted || proc) return plain(s.text);
        }
    return std::nullopt;
}

std::string help_footer() {
    std::string out = "Statements:";
    const std::vector<std::string> names = guide_statements();
    for (size_t i = 0; i < names.size(); ++i) out += (i == 0 ? " " : ", ") + names[i];
    out += "\n"
           "kiv --help-statement NAME prints the reference of one statement.\n"
           "The guide is docs/README.md in the VELMORA source: statements and options, methods,\n"
           "output, messages and data, with example programs.\n";
    return out;
}

}  // namespace kiv::cli
