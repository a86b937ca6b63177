// The opening scan, in one piece or in pieces on threads.
#include "kiv/data/scan.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "kiv/data/error.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __x86_64__
#include <immintrin.h>
#endif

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

// Of the bytes p[0..64), one bit each: those equal to the delimiter or a
// line feed, the line feeds, those that are not digits, and those that are
// neither digits nor points; `quotes`: that some byte is a quote.
struct Marks {
    uint64_t ends, lines, nondigits, others;
    bool quotes;
};
inline Marks marks(const char* p, char d) {
    Marks m{0, 0, 0, 0, false};
#ifdef __SSE2__
    const __m128i vd = _mm_set1_epi8(d), vn = _mm_set1_epi8('\n'), vq = _mm_set1_epi8('"'), vp = _mm_set1_epi8('.');
    const __m128i zero = _mm_set1_epi8(char('0' + 128)), ten = _mm_set1_epi8(-128 + 10);
    __m128i q = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const int shift = 16 * k;
        const __m128i nl = _mm_cmpeq_epi8(v, vn);
        m.ends |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, vd), nl)))) << shift;
        m.lines |= uint64_t(uint32_t(_mm_movemask_epi8(nl))) << shift;
        q = _mm_or_si128(q, _mm_cmpeq_epi8(v, vq));
        // '0'..'9' become -128..-119 (wrapping), every other byte something larger.
        const __m128i digit = _mm_cmplt_epi8(_mm_sub_epi8(v, zero), ten);
        m.nondigits |= uint64_t(uint32_t(_mm_movemask_epi8(digit)) ^ 0xFFFFu) << shift;
        m.others |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_or_si128(digit, _mm_cmpeq_epi8(v, vp)))) ^ 0xFFFFu)
                    << shift;
    }
    m.quotes = _mm_movemask_epi8(q) != 0;
#else
    for (int k = 0; k < 64; ++k) {
        m.ends |= uint64_t(p[k] == d || p[k] == '\n') << k;
        m.lines |= uint64_t(p[k] == '\n') << k;
        m.nondigits |= uint64_t(p[k] < '0' || p[k] > '9') << k;
        m.others |= uint64_t((p[k] < '0' || p[k] > '9') && p[k] != '.') << k;
        m.quotes |= p[k] == '"';
    }
#endif
    return m;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KIV_SCAN_WIDE 1
// marks() with 32-byte vectors, for processors that have them.
[[gnu::target("avx2")]] inline Marks marks_wide(const char* p, char d) {
    Marks m{0, 0, 0, 0, false};
    const __m256i vd = _mm256_set1_epi8(d), vn = _mm256_set1_epi8('\n'), vq = _mm256_set1_epi8('"'),
                  vp = _mm256_set1_epi8('.');
    const __m256i zero = _mm256_set1_epi8(char('0' + 128)), ten = _mm256_set1_epi8(-128 + 10);
    __m256i q = _mm256_setzero_si256();
    for (int k = 0; k < 2; ++k) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        const int shift = 32 * k;
        const __m256i nl = _mm256_cmpeq_epi8(v, vn);
        m.ends |= uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, vd), nl)))) << shift;
        m.lines |= uint64_t(uint32_t(_mm256_movemask_epi8(nl))) << shift;
        q = _mm256_or_si256(q, _mm256_cmpeq_epi8(v, vq));
        const __m256i digit = _mm256_cmpgt_epi8(ten, _mm256_sub_epi8(v, zero));
        m.nondigits |= uint64_t(~uint32_t(_mm256_movemask_epi8(digit))) << shift;
        m.others |= uint64_t(~uint32_t(_mm256_movemask_epi8(_mm256_or_si256(digit, _mm256_cmpeq_epi8(v, vp)))))
                    << shift;
    }
    m.quotes = _mm256_movemask_epi8(q) != 0;
    return m;
}
#endif

// What scan_part's loop does with value i, for a value scan_text could not
// pass at a glance: false when the record must go the long way (the value
// is the first non-number, or the first whole number above 2^53, of a
// variable still numeric).
[[gnu::noinline]] bool plain_value(TypeEvidence& c, size_t i, std::string_view f) {
    if (f.size() > c.longest[i]) c.longest[i] = std::max(c.longest[i], strip_trailing(f).size());
    if (!c.maybe_numeric[i]) return true;
    if (f.size() >= 16 && c.inexact[i].line == 0 && inexact_whole_number(f)) return false;
    return simple_number_shape_padded(f) || is_number_text(f);
}

// Walks the plain records at the start of r's text (RowSource::text) the way
// scan_part's loop does, without splitting them into field lists: 64 bytes
// are classified at a time and the values found from the bits of their
// delimiters and line ends. It stops before a record that is not plain (a
// quote in it, a carriage return at its start, another number of values than
// n, longer than the limit, not ended by a line end in the text), before one
// that brings news that needs its line and column (the first non-number, or
// the first whole number above 2^53, of a variable still numeric), and before
// a record that starts at or after `end`; next() reads on from there. Returns
// the number of records taken.
template <Marks (*classify)(const char*, char)>
[[gnu::always_inline]] inline int64_t walk_text(RowSource& r, uint64_t end, size_t n, TypeEvidence& c,
                                                Progress* progress) {
    RowSource::Text t;
    if (n == 0 || !r.text(t) || t.offset >= end) return 0;
    const char* const b = t.data;
    const size_t size = t.size;
    const size_t stop_at = size_t(std::min<uint64_t>(end - t.offset, size));  // a record starting here is not taken
    const uint8_t* const maybe_numeric = c.maybe_numeric.data();
    const size_t* const longest = c.longest.data();
    const size_t last = n - 1;
    size_t rec = 0, field = 0, i = 0;  // the record's start, the value's start and its number
    int64_t rows = 0, blank = 0;
    char tail[64];
    for (size_t at = 0; at < size; at += 64) {
        const char* p = b + at;
        if (size - at < 64) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, p, size - at);
            p = tail;
        }
        const Marks m = classify(p, t.delimiter);
        // The bit of the current value's first byte (0: it began before these 64).
        uint64_t first = field == at;
        // A value no longer than its variable's longest, and a simple number
        // where the variable is still numeric (such a number has at most 15
        // digits: never a whole number above 2^53), adds nothing. A value of
        // 1 to 15 bytes within these 64 (bits `first` up to below `past`) that
        // starts with a digit is a simple number when its other bytes are
        // digits and at most one point. The text may be read 16 bytes past a
        // value's start.
        auto seen = [&](uint64_t past, size_t len) {
            if (len <= longest[i]) {
                if (!maybe_numeric[i]) return true;
                const uint64_t x = m.nondigits & (past - first);
                if (first != 0 && len - 1 < 15 && (x & (m.others | first)) == 0) {
                    if ((x & (x - 1)) == 0) return true;
                } else if (simple_number_shape_padded({b + field, len})) {
                    return true;
                }
            }
            return plain_value(c, i, {b + field, len});
        };
        uint64_t bits = m.ends;
        // A quote: the record holding the first one is not taken.
        uint64_t quote = 0;
        if (m.quotes) {
            for (size_t k = 0; k < 64; ++k)
                if (p[k] == '"') {
                    quote = uint64_t(1) << k;
                    break;
                }
            bits &= quote - 1;
        }
        for (; bits; bits &= bits - 1) {
            const uint64_t bit = bits & (0 - bits);
            const size_t k = at + size_t(__builtin_ctzll(bits));
            if (!(m.lines & bit)) {
                if (i == last || !seen(bit, k - field)) goto stop;
                ++i;
                field = k + 1;
                first = bit << 1;
                continue;
            }
            if (k == rec) {
                ++blank;
            } else {
                const bool cr = b[k - 1] == '\r';  // b[k - 1] is in the record, and no delimiter
                if ((i != last) | (b[rec] == '\r') | (k + 1 - rec > t.record_limit) || !seen(bit >> cr, k - field - cr))
                    goto stop;
                ++rows;
            }
            rec = field = k + 1;
            first = bit << 1;
            i = 0;
            if (rec >= stop_at) goto stop;
        }
        if (quote) goto stop;
    }
stop:
    r.skip(rec, rows + blank);
    c.rows += rows;
    if (progress) progress->at(c.rows);
    return rows;
}

int64_t scan_text_portable(RowSource& r, uint64_t end, size_t n, TypeEvidence& c, Progress* progress) {
    return walk_text<marks>(r, end, n, c, progress);
}

#ifdef KIV_SCAN_WIDE
// The same compiled for processors with 32-byte vectors and the newer bit
// instructions (shifts by a register, lowest set bit), chosen when it runs.
[[gnu::target("avx2,bmi,bmi2")]] int64_t scan_text_wide(RowSource& r, uint64_t end, size_t n, TypeEvidence& c,
                                                        Progress* progress) {
    return walk_text<marks_wide>(r, end, n, c, progress);
}
#endif

// scan_text, the widest way the processor can (`wide`) or the portable way.
int64_t scan_text(RowSource& r, uint64_t end, size_t n, TypeEvidence& c, Progress* progress, bool wide) {
#ifdef KIV_SCAN_WIDE
    static const bool can =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    if (wide && can) return scan_text_wide(r, end, n, c, progress);
#else
    (void)wide;
#endif
    return scan_text_portable(r, end, n, c, progress);
}

// Scans the rows from r's next record up to the first record that starts
// at or after `end`. Returns that record's offset and leaves r positioned to
// read it (at the end of the data: the end offset, with r at the end).
// Plain records are walked by scan_text as `plan` says.
uint64_t scan_part(RowSource& r, uint64_t end, const std::vector<Variable>& vars, TypeEvidence& c,
                   Progress* progress, const ScanPlan& plan) {
    const size_t n = vars.size();
    uint8_t* maybe_numeric = c.maybe_numeric.data();
    const uint8_t* must_be_numeric = c.must_be_numeric.data();
    size_t* longest = c.longest.data();
    int wait = 0;  // records read one by one before scan_text is tried again
    for (;;) {
        if (wait > 0)
            --wait;
        else if (plan.direct && scan_text(r, end, n, c, progress, plan.wide) == 0)
            wait = 8;
        if (!r.next()) break;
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
        auto scan = [&vars, &plan, &part = results[k], from = starts[k], to = starts[k + 1], &r] {
            try {
                std::unique_ptr<RowSource> pr = r.another();
                pr->seek({from, 1});
                if (!pr->next()) return;
                part.first = pr->position().offset;
                part.first_line = pr->line();
                pr->seek(pr->position());
                part.next = scan_part(*pr, to, vars, part.counts, nullptr, plan);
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

    uint64_t next = scan_part(r, starts[1], vars, counts, progress, plan);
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
    scan_part(r, ~uint64_t(0), vars, counts, progress, plan);
}

}  // namespace kiv::data
