// Lookup and formatting of catalogue messages.
#include "kiv/catalog/catalog.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace kiv::catalog {

// Defined in messages.cpp: the catalogue itself, sorted by (set, number).
extern const Message* const kMessages;
extern const int kMessageCount;

// Binary search over the table sorted by (set, number): lower_bound gives the first entry not
// below the key, which is returned only when both fields match; any other pair gives null.
const Message* find(int set, int number) {
    const Message* begin = kMessages;
    const Message* end = kMessages + kMessageCount;
    auto it = std::lower_bound(begin, end, std::pair{set, number}, [](const Message& m, auto key) {
        return m.set < key.first || (m.set == key.first && m.number < key.second);
    });
    if (it != end && it->set == set && it->number == number) return it;
    return nullptr;
}

namespace {
std::string number_text(double v) {
    // NaN is the only value unequal to itself, and it prints as ".".
    if (v != v) return ".";
    char buf[64];
    // %.12g keeps at most 12 significant digits, so 0.1+0.2 prints as 0.3.
    std::snprintf(buf, sizeof buf, "%.12g", v);
    return buf;
}
std::string trimmed(const char* p, int64_t n) {
    // A null address or a length of zero or less gives an empty text; otherwise trailing spaces
    // are cut.
    if (p == nullptr || n <= 0) return {};
    while (n > 0 && p[n - 1] == ' ') --n;
    return std::string(p, size_t(n));
}
}  // namespace

std::string format(int set, int number, va_list ap) {
    const Message* m = find(set, number);
    if (m == nullptr) return "Message " + std::to_string(set) + "." + std::to_string(number) + " is not in the catalogue.";
    std::vector<std::string> values;
    // Each kind letter reads its values from ap in order; a letter other than s, c or d yields
    // "?".
    for (const char* k = m->args; *k; ++k) {
        switch (*k) {
        case 's': { int n = va_arg(ap, int); const char* p = va_arg(ap, const char*); values.push_back(trimmed(p, n)); break; }
        case 'c': { int64_t n = va_arg(ap, int64_t); const char* p = va_arg(ap, const char*); values.push_back(trimmed(p, n)); break; }
        case 'd': values.push_back(number_text(va_arg(ap, double))); break;
        default: values.push_back("?"); break;
        }
    }
    std::string out;
    for (const char* t = m->text; *t; ++t) {
        // Only %1 to %9 are placeholders: with two values, %3 adds nothing, and "%0" or a lone "%"
        // is copied as it stands.
        if (*t == '%' && t[1] >= '1' && t[1] <= '9') {
            size_t i = size_t(t[1] - '1');
            if (i < values.size()) out += values[i];
            // Steps past the digit so it is not copied too.
            ++t;
        } else {
            out += *t;
        }
    }
    return out;
}

std::string text(int set, int number) {
    const Message* m = find(set, number);
    // An unknown (set, number) gives an empty string.
    return m ? std::string(m->text) : std::string();
}

const char* severity_name(Severity s) {
    switch (s) {
    case Severity::Note: return "NOTE";
    case Severity::Warning: return "WARNING";
    case Severity::Error: return "ERROR";
    default: return "";
    }
}

}  // namespace kiv::catalog
