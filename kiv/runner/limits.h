// The bounds on the work one run may take: program size, record length,
// columns, strata, plotted points and errors per step. Each has a default no
// real analysis reaches and a host option (--option NAME=VALUE or OPTIONS
// NAME=VALUE;) to raise or lower it. The README's "Limits" table lists them.
#pragma once
#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace kiv::runner {

struct Limits {
    uint64_t program = uint64_t(16) << 20;  // MAXPROGRAM: bytes of the program text
    uint64_t record = uint64_t(16) << 20;   // MAXRECORD: bytes of one record of a data set
    uint64_t columns = 32767;               // MAXCOLUMNS: variables of a data set
    uint64_t strata = 1000000;              // MAXSTRATA: strata of one BY group (read by the module)
    uint64_t points = 20000;                // MAXPOINTS: points of one plot (read by the module)
    uint64_t errors = 100;                  // MAXERRORS: ERROR lines of one step before it is stopped
};

// The limits in force.
Limits& limits();

// The names of the limit options (MAXPROGRAM, ...).
std::vector<std::string> limit_option_names();

// A limit's value as an option gives it: a whole number, for byte limits
// optionally followed by K, M or G (powers of 1024). False when it is not
// one, or is 0.
bool parse_limit(const std::string& text, bool bytes, uint64_t& value);

// Reads the limit options of `options` (upper-cased names) into limits(),
// writes their values back as plain numbers (the module reads MAXSTRATA and
// MAXPOINTS through xoptcgt) and hands the data-set limits to the readers.
// Returns an empty text, or the message for a value that is not valid.
std::string apply_limit_options(std::map<std::string, std::string>& options);

// Reads all of `in` into `text`, unless it holds more than `limit` bytes:
// then false, with `text` holding the first `limit` bytes and more.
bool read_limited(std::istream& in, uint64_t limit, std::string& text);

// "16 MiB (16777216 bytes)" for a byte count, the plain number otherwise.
std::string limit_text(uint64_t value, bool bytes);

}  // namespace kiv::runner
