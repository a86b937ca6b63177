// Number parsing and default formatting, without locale machinery.
#include "kiv/data/values.h"

#include <bit>
#include <charconv>
#include <cstring>

#include "abi/missing.h"

namespace kiv::data {

// Only blanks are removed, not tabs.
std::string_view strip_trailing(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

void put_padded(char* dest, int width, std::string_view text) {
    // A zero or negative width writes nothing.
    if (width <= 0) return;
    size_t n = text.size();
    if (n > size_t(width)) {
        n = size_t(width);
        // Do not leave half of a multi-byte character.
        while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(dest, text.data(), n);
    std::memset(dest + n, ' ', size_t(width) - n);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the shape [sign] digits [. digits] [e [sign] digits] with at least one
// mantissa digit. `needs_range_check` is set when the value may overflow.
bool number_shape(std::string_view s, bool& needs_range_check) {
    // Only the shape is checked; the value comes from convert().
    size_t i = 0, n = s.size();
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    size_t int_digits = 0, frac_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++int_digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return false;
    // More than 300 integer digits may pass the largest double, about 1.8e308, so only conversion
    // can tell.
    needs_range_check = int_digits > 300;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
        size_t exp_digits = 0;
        while (i < n && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
        // Any exponent may push the value out of range.
        needs_range_check = true;
    }
    return i == n;
}

bool convert(std::string_view s, double& out) {
    const char* b = s.data();
    const char* e = b + s.size();
    // number_shape allowed one leading sign, but from_chars takes '-' only, so a '+' is skipped
    // here.
    if (b < e && *b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, out);
    // from_chars reports a value out of double range as an error, so a text like "1e999" is
    // Invalid.
    return ec == std::errc() && p == e;
}

}  // namespace

NumberKind parse_number(std::string_view text, double& out) {
    // The fast path sees the untrimmed text. Texts with surrounding blanks fail it and are trimmed
    // below.
    if (parse_simple_number(text, out)) return NumberKind::Number;
    std::string_view s = trim(text);
    if (int code = missing_text_code(s)) {
        out = missing_value(code);
        return NumberKind::Missing;
    }
    bool range_check = false;
    if (!number_shape(s, range_check)) return NumberKind::Invalid;
    if (!convert(s, out)) return NumberKind::Invalid;
    return NumberKind::Number;
}

bool is_number_text(std::string_view text) {
    // Conversion is needed only when the shape alone cannot rule out overflow.
    if (simple_number_shape(text)) return true;
    double v;
    std::string_view s = trim(text);
    if (missing_text_code(s)) return true;
    bool range_check = false;
    if (!number_shape(s, range_check)) return false;
    if (!range_check) return true;
    return convert(s, v);
}

namespace {

// Significant digits (no trailing zeros) and decimal exponent of |value|
// rounded to `precision` digits, or to the shortest round trip when 0.
void decompose(double value, int precision, std::string& digits, int& exponent) {
    char buf[64];
    // Scientific notation with precision - 1 digits after the point gives `precision` significant
    // digits. Without a precision it gives the shortest text that reads back to the same double.
    auto r = precision > 0
                 ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific,
                                 precision - 1)
                 : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view s(buf, size_t(r.ptr - buf));
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    size_t epos = s.find('e');
    digits.clear();
    for (char c : s.substr(0, epos))
        if (is_digit(c)) digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    exponent = 0;
    std::string_view es = s.substr(epos + 1);
    if (!es.empty() && es[0] == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exponent);
}

// Digits "15" lay out as "150" for e 2, "1.5" for e 0 and "0.0015" for e -3.
std::string fixed_layout(bool negative, const std::string& d, int e) {
    std::string out;
    if (negative) out += '-';
    int nd = int(d.size());
    if (e >= 0) {
        if (nd <= e + 1) {
            out += d;
            out.append(size_t(e + 1 - nd), '0');
        } else {
            out.append(d, 0, size_t(e + 1));
            out += '.';
            out.append(d, size_t(e + 1), std::string::npos);
        }
    } else {
        out += "0.";
        out.append(size_t(-e - 1), '0');
        out += d;
    }
    return out;
}

// Digits "15" with e -7 give "1.5E-7".
std::string e_layout(bool negative, const std::string& d, int e) {
    std::string out;
    if (negative) out += '-';
    out += d[0];
    if (d.size() > 1) {
        out += '.';
        out.append(d, 1, std::string::npos);
    }
    out += 'E';
    out += std::to_string(e);
    return out;
}

}  // namespace

std::string format_number(double value, int width) {
    if (is_missing(value)) return std::string(missing_text(value));
    if (value == 0) return "0";
    if (width <= 0) width = kNumericWidth;
    bool negative = value < 0;
    std::string d;
    int e = 0;
    decompose(value, 0, d, e);
    // A shortest form longer than 12 digits is rounded to 12, and no longer counts as exact.
    bool exact = d.size() <= 12;
    if (!exact) decompose(value, 12, d, e);
    // Each pass rounds to one digit fewer, until a layout fits the width or one digit is left.
    for (int p = int(d.size()); p >= 1; --p) {
        if (p < int(d.size())) decompose(value, p, d, e);
        // Plain notation for moderate exponents, and for exact whole numbers
        // a little beyond, when it fits.
        if (e >= -5 && (e < 12 || (exact && e < 16 && int(d.size()) <= e + 1))) {
            std::string f = fixed_layout(negative, d, e);
            if (int(f.size()) <= width) return f;
        }
        std::string s = e_layout(negative, d, e);
        if (int(s.size()) <= width) return s;
        // After the first pass the value is rounded, so the whole-number extension no longer
        // applies.
        exact = false;
    }
    // Nothing fits: width asterisks.
    return std::string(size_t(width), '*');
}

uint64_t ValueFormat::key(double value) {
    // -0 == 0 holds, so -0 is stored as +0.
    if (value == 0) value = 0;  // -0 and 0 are one key
    // Any missing value with a given code maps to that code's one bit pattern.
    if (is_missing(value)) value = missing_value(missing_code(value));
    return std::bit_cast<uint64_t>(value);
}

const std::string* ValueFormat::find(double value) const {
    auto it = numeric_labels.find(key(value));
    if (it != numeric_labels.end()) return &it->second;
    // The label for every other value never applies to missing values.
    if (other && !is_missing(value)) return &*other;
    return nullptr;
}

const std::string* ValueFormat::find(std::string_view text) const {
    std::string_view s = strip_trailing(text);
    auto it = text_labels.find(s);
    if (it != text_labels.end()) return &it->second;
    // A text that is empty after stripping gets no label for other values.
    if (other && !s.empty()) return &*other;
    return nullptr;
}

}  // namespace kiv::data
