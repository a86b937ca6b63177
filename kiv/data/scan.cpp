// The opening scan, in one piece or in pieces on threads.
#include "kiv/data/scan.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "kiv/data/error.h"

namespace kiv::data {

namespace {

// A whole number (sign and digits only) above 2^53 = 9007199254740992: a
// double holds it only approximately.
bool inexact_whole_number(std::string_view f) {
    f = trim(f);
    if (!f.empty() && (f[0] == '-' || f[0] == '+')) f.remove_prefix(1);
    while (f.size() > 1 && f[0] == '0') f.remove_prefix(1);
    if (f.size() < 16 || f.size() > 400) return false;
    for (char c : f)
        if (c < '0' || c > '9') return false;
    return f.size() > 16 || f > std::string_view("9007199254740992");
}

// Scans the rows from r's next record up to the first record that starts
// at or after `end`. Returns that record's offset and leaves r positioned to
// read it (at the end of the data: the end offset, with r at the end).
uint64_t scan_part(RowSource& r, uint64_t end, const std::vector<Variable>& vars, TypeEvidence& c,
                   Progress* progress) {
    const size_t n = vars.size();
    uint8_t* maybe_numeric = c.maybe_numeric.data();
    const uint8_t* must_be_numeric = c.must_be_numeric.data();
    size_t* longest = c.longest.data();
    while (r.next()) {
        const RowSource::Position at = r.position();
        if (at.offset >= end) {
            r.seek(at);
            return at.offset;
        }
        const std::vector<std::string_view>& fields = r.fields();
        if (fields.size() != n) field_count_error(r, n);
        const bool padded = r.fields_padded();
        for (size_t i = 0; i < n; ++i) {
            std::string_view f = fields[i];
            if (f.size() > longest[i]) longest[i] = std::max(longest[i], strip_trailing(f).size());
            if (f.size() >= 16 && maybe_numeric[i] && c.inexact[i].line == 0 && inexact_whole_number(f)) {
                auto [line, column] = r.locate(i);
                c.inexact[i] = {line, column, std::string(trim(f))};
            }
            if (maybe_numeric[i] && !(padded ? simple_number_shape_padded(f) : simple_number_shape(f)) &&
                !is_number_text(f)) {
                if (must_be_numeric[i]) {
                    auto [line, column] = r.locate(i);
                    throw DataError(r.path(), line, column,
                                    "the value " + quoted(f) + " of numeric variable " + vars[i].name +
                                        " is not a number");
                }
                maybe_numeric[i] = 0;
                c.text_line[i] = at.line;
                c.text_value[i] = std::string(strip_trailing(f));
            }
        }
        ++c.rows;
        if (progress) progress->at(c.rows);
    }
    return r.next_position().offset;
}

}  // namespace

void field_count_error(const RowSource& r, size_t n) {
    auto [line, column] = r.locate(std::min(r.size(), n));
    throw DataError(r.path(), line, column,
                    "the row has " + std::to_string(r.size()) + " values, but the header line names " +
                        std::to_string(n) + " variables");
}

// The first piece is scanned here and the others on threads, each with its
// own cursor. A piece is taken only when it starts at the record where the
// piece before it ended; otherwise (its cut fell on a line end inside a
// quoted value) or when it met bad data, everything from that record on is
// scanned here, so that what is reported, and its line, is what a scan from
// the start reports.
void scan_records(RowSource& r, RowSource::Position start, const std::vector<Variable>& vars,
                  TypeEvidence& counts, const ScanPlan& plan, Progress* progress) {
    const unsigned parts =
        plan.max_parts ? plan.max_parts : std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<uint64_t> starts{start.offset};
    for (uint64_t s : r.cut(start.offset, parts, plan.min_part_bytes)) starts.push_back(s);
    starts.push_back(r.end_offset());
    const size_t nparts = starts.size() - 1;

    struct Part {
        TypeEvidence counts;
        uint64_t first = 0;   // offset of its first record
        long first_line = 0;  // and its line, counted from the part's start
        uint64_t next = 0;    // offset of the first record after the part
        long next_line = 0;   // and its line
        bool ok = false;
    };
    std::vector<Part> results(nparts);
    std::vector<std::thread> threads;
    struct Joiner {
        std::vector<std::thread>& threads;
        ~Joiner() {
            for (std::thread& t : threads)
                if (t.joinable()) t.join();
        }
    } joiner{threads};
    for (size_t k = 1; k < nparts; ++k) {
        results[k].counts = counts;
        auto scan = [&vars, &part = results[k], from = starts[k], to = starts[k + 1], &r] {
            try {
                std::unique_ptr<RowSource> pr = r.another();
                pr->seek({from, 1});
                if (!pr->next()) return;
                part.first = pr->position().offset;
                part.first_line = pr->line();
                pr->seek(pr->position());
                part.next = scan_part(*pr, to, vars, part.counts, nullptr);
                part.next_line = pr->next_position().line;
                part.ok = true;
            } catch (...) {
                part.ok = false;  // scanned again by the first cursor
            }
        };
        try {
            threads.emplace_back(scan);
        } catch (const std::system_error&) {
            break;  // without a thread the part is not taken: the first cursor scans it
        }
    }

    uint64_t next = scan_part(r, starts[1], vars, counts, progress);
    for (std::thread& t : threads) t.join();
    for (size_t k = 1; k < nparts; ++k) {
        const Part& part = results[k];
        if (!part.ok || part.first != next) break;
        const long base = r.next_position().line;
        for (size_t i = 0; i < counts.longest.size(); ++i) {
            if (counts.maybe_numeric[i] && !part.counts.maybe_numeric[i] && part.counts.text_line[i] > 0) {
                // The part's lines count from its start.
                counts.text_line[i] = base + (part.counts.text_line[i] - part.first_line);
                counts.text_value[i] = part.counts.text_value[i];
            }
            counts.maybe_numeric[i] &= part.counts.maybe_numeric[i];
            counts.longest[i] = std::max(counts.longest[i], part.counts.longest[i]);
            const TypeEvidence::Inexact& x = part.counts.inexact[i];
            if (counts.inexact[i].line == 0 && x.line != 0)
                counts.inexact[i] = {base + (x.line - part.first_line), x.column, x.text};
        }
        counts.rows += part.counts.rows;
        const long line = base + (part.next_line - part.first_line);
        next = part.next;
        r.seek({next, line});
    }
    scan_part(r, ~uint64_t(0), vars, counts, progress);
}

}  // namespace kiv::data
