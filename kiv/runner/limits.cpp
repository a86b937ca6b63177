// The run's limits and their host options.
#include "kiv/runner/limits.h"

#include <cctype>

#include "kiv/data/csv_reader.h"
#include "kiv/data/dataset.h"

namespace kiv::runner {

namespace {

Limits g_limits;

struct LimitOption {
    const char* name;
    uint64_t Limits::*field;
    bool bytes;
};

constexpr LimitOption kLimitOptions[] = {
    {"MAXPROGRAM", &Limits::program, true}, {"MAXRECORD", &Limits::record, true},
    {"MAXCOLUMNS", &Limits::columns, false}, {"MAXSTRATA", &Limits::strata, false},
    {"MAXPOINTS", &Limits::points, false},   {"MAXERRORS", &Limits::errors, false},
};

// Above this every limit is as good as none, and sizes still fit the types
// they are held in (the module reads counts as 32-bit numbers).
constexpr uint64_t kLargest = uint64_t(1) << 40;
constexpr uint64_t kLargestCount = 2000000000;

}  // namespace

Limits& limits() { return g_limits; }

std::vector<std::string> limit_option_names() {
    std::vector<std::string> names;
    for (const LimitOption& o : kLimitOptions) names.push_back(o.name);
    return names;
}

// A limit's text becomes its number: leading and trailing spaces are allowed, and byte limits take
// one unit letter straight after the digits. Worked: "64M" reads 64, takes shift 20 and gives
// 67108864. "1.5G" is refused because '.' is no unit, and "10K" is refused for a count because the
// 'K' is left over at the final check.
bool parse_limit(const std::string& text, bool bytes, uint64_t& value) {
    size_t i = 0;
    while (i < text.size() && std::isspace(uint8_t(text[i]))) ++i;
    uint64_t v = 0;
    const size_t first = i;
    while (i < text.size() && std::isdigit(uint8_t(text[i]))) {
        // Checking before each digit keeps v at most 2^40 before it is multiplied, so v * 10 + 9
        // cannot overflow 64 bits. The final range check still refuses anything above the cap.
        if (v > kLargest) return false;
        v = v * 10 + uint64_t(text[i++] - '0');
    }
    if (i == first) return false;
    if (bytes && i < text.size()) {
        const char unit = char(std::toupper(uint8_t(text[i])));
        const int shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : -1;
        if (shift < 0) return false;
        // Comparing against the cap shifted right keeps the left shift from overflowing. 1024G is
        // exactly 2^40 and passes, while 1025G is refused.
        if (v > (kLargest >> shift)) return false;
        v <<= shift;
        ++i;
    }
    while (i < text.size() && std::isspace(uint8_t(text[i]))) ++i;
    if (i != text.size() || v == 0 || v > (bytes ? kLargest : kLargestCount)) return false;
    value = v;
    return true;
}

// Stops at the first value that is not valid. Limits applied before it stay applied, and later
// ones are left unread. Each valid option's text is rewritten as its plain number, so "64M"
// becomes "67108864".
std::string apply_limit_options(std::map<std::string, std::string>& options) {
    for (const LimitOption& o : kLimitOptions) {
        auto it = options.find(o.name);
        if (it == options.end()) continue;
        uint64_t v = 0;
        if (!parse_limit(it->second, o.bytes, v))
            return "The host option " + std::string(o.name) + "=" + it->second + " is not valid: give " +
                   (o.bytes ? "a number of bytes from 1 to 1T, optionally with K, M or G (as in 64M)"
                            : "a whole number from 1 to 2000000000") +
                   ".";
        g_limits.*o.field = v;
        it->second = std::to_string(v);
    }
    // The module reads these two; it sees the values in force, defaults included.
    options["MAXSTRATA"] = std::to_string(g_limits.strata);
    options["MAXPOINTS"] = std::to_string(g_limits.points);
    data::CsvReader::set_record_limit(size_t(g_limits.record));
    data::DataSet::set_column_limit(size_t(g_limits.columns));
    return {};
}

// Stops as soon as the text passes the limit, so at most one 65536-byte block more than the limit
// is held. A partial last block fails the read but is still appended through gcount. An empty
// stream gives true with empty text.
bool read_limited(std::istream& in, uint64_t limit, std::string& text) {
    text.clear();
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        text.append(block, size_t(in.gcount()));
        if (text.size() > limit) return false;
    }
    return true;
}

std::string limit_text(uint64_t value, bool bytes) {
    if (!bytes) return std::to_string(value);
    const char* units[] = {"bytes", "KiB", "MiB", "GiB"};
    int u = 0;
    uint64_t shown = value;
    while (u < 3 && shown >= 1024 && shown % 1024 == 0) shown /= 1024, ++u;
    if (u == 0) return std::to_string(value) + " bytes";
    return std::to_string(shown) + " " + units[u] + " (" + std::to_string(value) + " bytes)";
}

}  // namespace kiv::runner
