// Numeric missing values as host and module exchange them: NaNs that carry a
// code in byte 5 of the double (the third-highest byte), stored as the negated
// signed byte. The ordinary missing value "." has code 2, bit pattern
// 0xFFFFFE0000000000; "._" has code 1 and ".A" to ".Z" the codes 3 to 28.
//
// Every NaN is missing, and its code is byte 5 alone (whatever the sign and the
// other bits). A NaN whose byte 5 holds no code from 1 to 28 (the default NaN
// of a failed computation has 0 there) is the ordinary missing value.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr int kMissingUnderscore = 1;    // ._
inline constexpr int kMissingOrdinary = 2;      // .
inline constexpr int kMissingA = 3;             // .A; .B is 4 ... .Z is 28
inline constexpr int kMissingZ = 28;

// The missing value of a code from 1 to 28.
constexpr double missing_value(int code) {
    return std::bit_cast<double>(0xFFFF000000000000ull | (uint64_t(uint8_t(-code)) << 40));
}

inline constexpr double kMissing = missing_value(kMissingOrdinary);

// Missing: a NaN, compared with itself.
constexpr bool is_missing(double v) { return v != v; }

// The code of a missing value, 1 to 28.
constexpr int missing_code(double v) {
    const int code = -int(int8_t(uint8_t(std::bit_cast<uint64_t>(v) >> 40)));
    return code >= kMissingUnderscore && code <= kMissingZ ? code : kMissingOrdinary;
}

// The text of a missing value: ".", "._" or ".A" to ".Z".
constexpr std::string_view missing_text(double v) {
    constexpr std::string_view letters = "._.A.B.C.D.E.F.G.H.I.J.K.L.M.N.O.P.Q.R.S.T.U.V.W.X.Y.Z";
    const int code = missing_code(v);
    if (code == kMissingOrdinary) return ".";
    return letters.substr(code == kMissingUnderscore ? 0 : size_t(2 * (code - 2)), 2);
}
// A code is encoded first: missing_text(missing_value(code)).
std::string_view missing_text(int) = delete;

// The code of a missing-value text: "", "." and "NA" (as R and pandas write a
// missing value) give 2, "._" gives 1, ".A" to ".Z" (either case) give 3 to
// 28; any other text gives 0.
constexpr int missing_text_code(std::string_view s) {
    if (s.empty() || s == "NA") return kMissingOrdinary;
    if (s[0] != '.') return 0;
    if (s.size() == 1) return kMissingOrdinary;
    if (s.size() != 2) return 0;
    const char c = s[1];
    if (c == '_') return kMissingUnderscore;
    if (c >= 'A' && c <= 'Z') return kMissingA + (c - 'A');
    if (c >= 'a' && c <= 'z') return kMissingA + (c - 'a');
    return 0;
}

// Numeric order: missing values before every number, among themselves by
// code (._ < . < .A < ... < .Z); numbers by value. Result -1, 0 or +1.
constexpr int compare_numbers(double a, double b) {
    const bool ma = is_missing(a), mb = is_missing(b);
    if (ma || mb) {
        if (!ma) return 1;
        if (!mb) return -1;
        const int ca = missing_code(a), cb = missing_code(b);
        return (ca > cb) - (ca < cb);
    }
    return (a > b) - (a < b);
}

static_assert(std::bit_cast<uint64_t>(kMissing) == 0xFFFFFE0000000000ull);
static_assert(missing_code(missing_value(kMissingUnderscore)) == kMissingUnderscore);
static_assert(missing_code(missing_value(kMissingZ)) == kMissingZ);
static_assert(missing_text(missing_value(missing_text_code(".q"))) == ".Q");
