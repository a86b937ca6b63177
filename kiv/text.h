// Small text helpers shared by the host. Case folding is ASCII only: names,
// keywords and options are compared without regard to case; bytes outside
// A-Z and a-z (UTF-8 sequences included) are left as they are.
#pragma once
#include <string>
#include <string_view>

namespace kiv {

// The text with a-z made A-Z.
inline std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// The text with A-Z made a-z.
inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The file's name without its folder: "data/mortality.csv" -> "mortality.csv".
inline std::string file_name(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Appends a CSV field (RFC 4180): in double quotes, with its quotes doubled,
// when it holds a comma, a quote or a line end; as it is otherwise.
inline void append_csv_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(field);
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace kiv
