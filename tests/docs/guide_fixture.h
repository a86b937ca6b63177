// Reading the user guide (docs/*.md) in tests: its pages, and the section of
// a page under a "## " heading.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace guidetest {

namespace fs = std::filesystem;

inline fs::path source_dir() { return fs::path(KIV_SOURCE_DIR); }
inline fs::path docs_dir() { return source_dir() / "docs"; }

inline std::string page(const std::string& name) { return kivtest::read_file(docs_dir() / name); }

// The guide's Markdown pages, by file name.
inline std::vector<fs::path> pages() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(docs_dir()))
        if (e.path().extension() == ".md") out.push_back(e.path());
    return out;
}

// Each "## " section of a page: its heading (without "## ") and its text up
// to the next "## " or "# " heading.
struct Section {
    std::string heading;
    std::string text;
};

inline std::vector<Section> sections(const std::string& markdown) {
    std::vector<Section> out;
    size_t pos = 0;
    bool inside = false;
    while (pos < markdown.size()) {
        size_t end = markdown.find('\n', pos);
        if (end == std::string::npos) end = markdown.size();
        const std::string line = markdown.substr(pos, end - pos);
        if (line.rfind("## ", 0) == 0) {
            out.push_back({line.substr(3), ""});
            inside = true;
        } else if (line.rfind("# ", 0) == 0) {
            inside = false;
        } else if (inside) {
            out.back().text += line + "\n";
        }
        pos = end + 1;
    }
    return out;
}

}  // namespace guidetest
