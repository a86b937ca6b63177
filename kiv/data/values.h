// Values of a data set: parsing numeric texts, value formats (value labels
// from a schema) and the default formatting of numbers and texts.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kiv::data {

// Width of a numeric value's default format.
inline constexpr int kNumericWidth = 16;

// What a field's text holds when read as a number.
enum class NumberKind { Number, Missing, Invalid };

// Parses a field as a number. Surrounding blanks are ignored; "", "." and
// "NA" are the ordinary missing value, "._" and ".A" to ".Z" special missing values
// (stored in `out` as coded NaNs). Accepts an optional sign, digits with an
// optional decimal point and an optional exponent; nothing else (no "inf",
// "nan", hexadecimal or thousands separators).
NumberKind parse_number(std::string_view text, double& out);

inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common case of parse_number quickly, inline for the row loop:
// [-]digits[.digits] with at most 15 digits; false for anything else. The
// digits make an exact integer and a power of ten up to 1e22 is exact, so one
// division gives the correctly rounded value (Clinger 1990, the fast path).
inline bool parse_simple_number(std::string_view s, double& out) {
    const size_t n = s.size();
    if (n == 0 || n > 17) return false;
    const char* p = s.data();
    const char* const e = p + n;
    const bool negative = *p == '-';
    p += negative;
    uint64_t m = 0;
    unsigned d;
    const char* const start = p;
    while (p < e && (d = unsigned(uint8_t(*p)) - '0') <= 9) m = m * 10 + d, ++p;
    int digits = int(p - start), frac = 0;
    if (p < e) {
        if (*p != '.') return false;
        const char* const f = ++p;
        while (p < e && (d = unsigned(uint8_t(*p)) - '0') <= 9) m = m * 10 + d, ++p;
        if (p != e) return false;
        frac = int(p - f);
        digits += frac;
    }
    if (digits == 0 || digits > 15) return false;
    double v = double(m);
    if (frac > 0) v /= kPow10[frac];
    out = negative ? -v : v;
    return true;
}

// The eight-bytes-at-a-time reading of a text of the simple number grammar
// in a buffer that may be read 9 bytes from the text's start (the data set
// reader's block is padded): up to 8 digits after an optional sign, with at
// most one decimal point, are checked and converted without a branch per
// character (Lemire's SWAR digit parsing). False when the text is anything
// else (the caller then takes the character loop); otherwise the digits as an
// integer, the number of digits after the point, and the sign.
[[gnu::always_inline]] inline bool simple_number_words(std::string_view text, uint64_t& mantissa, int& frac, bool& negative) {
    const char* p = text.data();
    const size_t n = text.size();
    negative = n > 0 && *p == '-';
    const size_t k = n - negative;
    if (k == 0 || k > 8) return false;
    p += negative;
    uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    const uint64_t keep = k == 8 ? ~0ull : (uint64_t(1) << (8 * k)) - 1;
    w &= keep;
    // The decimal point: a zero byte of w ^ "........" (at most one).
    const uint64_t x = w ^ (kOnes * '.');
    const uint64_t z = (x - kOnes) & ~x & (kOnes * 0x80) & keep;
    size_t digits = k;
    frac = 0;
    if (z != 0) {
        if (z & (z - 1)) return false;
        const int dot = __builtin_ctzll(z) / 8;
        const uint64_t low = (uint64_t(1) << (8 * dot)) - 1;
        w = (w & low) | ((w >> 8) & ~low);
        --digits;
        frac = int(k) - 1 - dot;
    }
    if (digits == 0) return false;
    const uint64_t dkeep = digits == 8 ? ~0ull : (uint64_t(1) << (8 * digits)) - 1;
    const uint64_t zeros = (kOnes * '0') & dkeep;
    if ((w & (kOnes * 0xF0)) != zeros || ((w + ((kOnes * 6) & dkeep)) & (kOnes * 0xF0)) != zeros)
        return false;
    uint64_t v = (w - zeros) << (8 * (8 - digits));
    v = v * 10 + (v >> 8);
    mantissa = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
                (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
               32;
    return true;
}

// parse_simple_number for a text in a padded buffer (see simple_number_words):
// the same results.
[[gnu::always_inline]] inline bool parse_simple_number_padded(std::string_view text, double& out) {
    uint64_t m;
    int frac;
    bool negative;
    if (!simple_number_words(text, m, frac, negative)) return parse_simple_number(text, out);
    double d = double(m);
    if (frac > 0) d /= kPow10[frac];
    out = negative ? -d : d;
    return true;
}

// True exactly when parse_simple_number would succeed; no conversion (the
// type scan only needs to know).
inline bool simple_number_shape(std::string_view s) {
    const size_t n = s.size();
    if (n == 0 || n > 17) return false;
    const char* p = s.data();
    const char* const e = p + n;
    p += *p == '-';
    const char* const start = p;
    while (p < e && unsigned(uint8_t(*p)) - '0' <= 9) ++p;
    int digits = int(p - start);
    if (p < e) {
        if (*p != '.') return false;
        const char* const f = ++p;
        while (p < e && unsigned(uint8_t(*p)) - '0' <= 9) ++p;
        if (p != e) return false;
        digits += int(p - f);
    }
    return digits > 0 && digits <= 15;
}

// simple_number_shape for a text in a padded buffer (16 bytes readable from
// its start): the classes of all its bytes at once.
inline bool simple_number_shape_padded(std::string_view text) {
#ifdef __SSE2__
    const size_t n = text.size();
    if (n == 0 || n > 16) return simple_number_shape(text);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
    // '0'..'9' become -128..-119 (wrapping), every other byte something larger.
    const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(char('0' + 128)));
    const unsigned keep = (1u << n) - 1;
    const unsigned digit = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(shifted, _mm_set1_epi8(-128 + 10)))) & keep;
    const unsigned dot = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')))) & keep;
    const unsigned sign = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')))) & 1u;
    // At least one digit and at most 15 (16 digits fill all 16 bytes).
    return (digit | dot | sign) == keep && (dot & (dot - 1)) == 0 && digit != 0 && digit != 0xFFFF;
#else
    return simple_number_shape(text);
#endif
}

// True when parse_number would not return Invalid; cheaper than parsing.
bool is_number_text(std::string_view text);

// The default text of a number: the shortest form that reads back to the same
// double with at most 12 significant digits (rounded to 12 when none does),
// plain decimal notation where it fits, otherwise E notation; when even that
// is wider than `width`, fewer digits, and asterisks as the last resort.
// Missing values are ".", "._", ".A" ... Not padded.
std::string format_number(double value, int width = kNumericWidth);

// Equality of two texts, without a library call for short ones.
inline bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() > 16) return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Removes trailing blanks.
std::string_view strip_trailing(std::string_view s);
// Removes leading and trailing blanks and tabs.
std::string_view trim(std::string_view s);

// Copies `text` into a field of `width` bytes, blank-padded; a longer text is
// cut at a UTF-8 character boundary.
void put_padded(char* dest, int width, std::string_view text);

// memcpy for short texts and values, without a library call up to 16 bytes:
// overlapping fixed-size copies.
[[gnu::always_inline]] inline void copy_short(char* dest, const char* src, size_t n) {
    if (n >= 8 && n <= 16) {
        std::memcpy(dest, src, 8);
        std::memcpy(dest + n - 8, src + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(dest, src, 4);
        std::memcpy(dest + n - 4, src + n - 4, 4);
    } else if (n >= 2 && n < 4) {
        std::memcpy(dest, src, 2);
        std::memcpy(dest + n - 2, src + n - 2, 2);
    } else if (n == 1) {
        *dest = *src;
    } else if (n > 16) {
        std::memcpy(dest, src, n);
    }
}

// put_padded for the short fields of class variables, without library calls:
// overlapping fixed-size copies and blank stores.
[[gnu::always_inline]] inline void put_padded_short(char* dest, int width, std::string_view text) {
    const size_t n = text.size(), w = size_t(width);
    if (width <= 0 || w > 16 || n > w) {
        put_padded(dest, width, text);
        return;
    }
    copy_short(dest, text.data(), n);
    const size_t m = w - n;
    char* fill = dest + n;
    static constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (m >= 8) {
        std::memcpy(fill, kBlanks, 8);
        std::memcpy(fill + m - 8, kBlanks, 8);
    } else if (m >= 4) {
        std::memcpy(fill, kBlanks, 4);
        std::memcpy(fill + m - 4, kBlanks, 4);
    } else if (m >= 2) {
        std::memcpy(fill, kBlanks, 2);
        std::memcpy(fill + m - 2, kBlanks, 2);
    } else if (m == 1) {
        fill[0] = ' ';
    }
}

// Hash of texts that also finds string_view keys without building a string.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Value labels of a variable: a width, labels for single values and an
// optional label for every other non-missing value.
struct ValueFormat {
    int width = 0;
    std::unordered_map<uint64_t, std::string> numeric_labels;  // by the value's bits
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>
        text_labels;  // by the stripped text
    std::optional<std::string> other;

    // The label of a value, or null when the default format applies.
    const std::string* find(double value) const;
    const std::string* find(std::string_view text) const;
    // The key under which a number's label is stored (-0 and 0 are one key).
    static uint64_t key(double value);
};

}  // namespace kiv::data
