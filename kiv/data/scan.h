// The opening scan: every record read once to learn each variable's type
// (numeric while every value reads as a number), the longest value of each,
// the number of rows, and what deserves a warning. A big file is scanned in
// pieces on threads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kiv/data/progress.h"
#include "kiv/data/row_source.h"
#include "kiv/data/variable.h"

namespace kiv::data {

struct TypeEvidence {
    std::vector<uint8_t> maybe_numeric;    // every value so far reads as a number
    std::vector<uint8_t> must_be_numeric;  // the schema declares it numeric
    std::vector<size_t> longest;
    std::vector<long> text_line;           // first line that is not a number
    std::vector<std::string> text_value;   // and its value
    int64_t rows = 0;
    // Per variable, the first whole number too big to be held exactly
    // (line 0: none).
    struct Inexact {
        long line = 0, column = 0;
        std::string text;
    };
    std::vector<Inexact> inexact;

    // Nothing seen yet for n variables.
    explicit TypeEvidence(size_t n = 0)
        : maybe_numeric(n, 1), must_be_numeric(n, 0), longest(n, 0), text_line(n, 0), text_value(n),
          inexact(n) {}
};

struct ScanPlan {
    unsigned max_parts = 0;         // 0: one per processor, at most 8
    size_t min_part_bytes = size_t(4) << 20;
    // Plain records read straight from the source's text (RowSource::text)
    // rather than one by one through next(), with 32-byte vector
    // instructions where the processor has them (`wide`); the results are
    // the same every way.
    bool direct = true;
    bool wide = true;
};

// Scans the records from `start` to the end of r (r must be positioned
// there), adding to `evidence`. `vars` names the variables in messages.
// Throws DataError for a row with the wrong number of values and for a value
// of a variable the schema declares numeric that is not a number; what is
// reported, and its line, is what a scan from the start in one piece finds.
void scan_records(RowSource& r, RowSource::Position start, const std::vector<Variable>& vars,
                  TypeEvidence& evidence, const ScanPlan& plan, Progress* progress);

// The error of a record whose number of values is not the header's n.
[[noreturn]] void field_count_error(const RowSource& r, size_t n);

}  // namespace kiv::data
