// Numeric missing values: NaNs that carry a code in byte 5 of the double.
// The ordinary missing value "." has code 2 (bit pattern 0xFFFFFE0000000000);
// "._" has code 1 and ".A" to ".Z" the codes 3 to 28.
#pragma once
#include <bit>
#include <cstdint>
#include <string_view>

namespace kiv::data {

constexpr double missing_value(int code) {
    return std::bit_cast<double>(0xFFFF000000000000ull |
                                 (uint64_t(uint8_t(-code)) << 40));
}

inline constexpr double kMissing = missing_value(2);

constexpr bool is_missing(double v) { return v != v; }

// The code of a missing value: the negated signed byte 5. A NaN that did not
// come from us (code 0 or negative) counts as ordinary missing.
constexpr int missing_code(double v) {
    int code = -int(int8_t(uint8_t(std::bit_cast<uint64_t>(v) >> 40)));
    return code >= 1 && code <= 28 ? code : 2;
}

// The code of a missing-value text: "", "." and "NA" (as R and pandas write a
// missing value) give 2, "._" gives 1, ".A" to ".Z" (either case) give 3 to
// 28; any other text gives 0.
constexpr int missing_text_code(std::string_view s) {
    if (s.empty() || s == "NA") return 2;
    if (s[0] != '.') return 0;
    if (s.size() == 1) return 2;
    if (s.size() != 2) return 0;
    char c = s[1];
    if (c == '_') return 1;
    if (c >= 'A' && c <= 'Z') return 3 + (c - 'A');
    if (c >= 'a' && c <= 'z') return 3 + (c - 'a');
    return 0;
}

// The text of a missing value: ".", "._" or ".A" to ".Z".
inline std::string_view missing_text(double v) {
    static constexpr char letters[] = "._.A.B.C.D.E.F.G.H.I.J.K.L.M.N.O.P.Q.R.S.T.U.V.W.X.Y.Z";
    int code = missing_code(v);
    if (code == 2) return ".";
    int k = code == 1 ? 0 : code - 2;
    return std::string_view(letters + 2 * k, 2);
}

// Numeric order: missing values before every number, among themselves by
// code (._ < . < .A < ... < .Z); numbers by value. Result -1, 0 or +1.
constexpr int compare_numbers(double a, double b) {
    bool ma = is_missing(a), mb = is_missing(b);
    if (ma || mb) {
        if (!ma) return 1;
        if (!mb) return -1;
        int ca = missing_code(a), cb = missing_code(b);
        return (ca > cb) - (ca < cb);
    }
    return (a > b) - (a < b);
}

}  // namespace kiv::data
