// Small text helpers shared by the host: ASCII case folding. Names, keywords
// and options are compared without regard to case; bytes outside A-Z and a-z
// (UTF-8 sequences included) are left as they are.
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

}  // namespace kiv
