// The opening scan: reading plain records straight from the reader's text
// finds exactly what reading them one by one finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kiv/data/error.h"
#include "kiv/data/row_source.h"
#include "kiv/data/scan.h"
#include "tests/support/files.h"

using namespace kiv::data;
using kivtest::TempDir;

namespace {

// Everything a scan of the file learns, or the message of its error.
std::string scan_file(const std::string& path, char delimiter, const std::vector<uint8_t>& declared, size_t block,
                      unsigned parts, bool direct, bool wide = true) {
    try {
        CsvRows r(path, delimiter, nullptr, block);
        if (!r.next()) return "no header";
        std::vector<Variable> vars(r.size());
        for (size_t i = 0; i < vars.size(); ++i) vars[i].name = std::string(r[i]);
        TypeEvidence e(vars.size());
        for (size_t i = 0; i < vars.size() && i < declared.size(); ++i) e.must_be_numeric[i] = declared[i];
        ScanPlan plan;
        plan.max_parts = parts;
        plan.min_part_bytes = 1;
        plan.direct = direct;
        plan.wide = wide;
        scan_records(r, r.next_position(), vars, e, plan, nullptr);
        std::string out = "rows " + std::to_string(e.rows);
        for (size_t i = 0; i < vars.size(); ++i)
            out += "\n" + std::to_string(e.maybe_numeric[i]) + " " + std::to_string(e.longest[i]) + " " +
                   std::to_string(e.text_line[i]) + " [" + e.text_value[i] + "] " + std::to_string(e.inexact[i].line) +
                   ":" + std::to_string(e.inexact[i].column) + " [" + e.inexact[i].text + "]";
        return out;
    } catch (const DataError& e) {
        return e.what();
    }
}

// A value of one of many shapes; `numeric` makes numbers far more likely.
std::string random_value(std::mt19937& g, bool numeric) {
    static const char* const kNumbers[] = {
        "0", "7", "-12", "518188.1", "123456789012345", "-123456789012345", "1234567890123456", "12345678.1234567",
        "1.", ".5", "-.5", "0.000", "00012", "9007199254740992", "9007199254740993", "-0009007199254740993",
        "12345678901234567890", "", ".", "NA", ".A", "._", " 12", "12  ", "1e5", "-2.5E-3", "+3", "\t4"};
    static const char* const kOthers[] = {
        "R001", "A", "x y", "--1", "1.2.3", "-", "1-", "0x10", "inf", "nan", "1,", "caf\xC3\xA9", "text   ",
        ("\xE2\x82\xAC" "5"), "   ", "1e", "..", "12345678901234567", "9007199254740993x", "a\rb", "\"quoted\"",
        "\"a,b\"", "\"x\"\"y\"", "\"two\nlines\"", "\"12\"", "\"\"", "\"bad\"x"};
    std::uniform_int_distribution<int> pick(0, 99);
    const int k = pick(g);
    if (k < 3)  // long text, with trailing blanks now and then
        return std::string(size_t(pick(g) % 40 + 1), char('a' + pick(g) % 26)) + std::string(size_t(pick(g) % 6), ' ');
    if (k < 5) return std::string(size_t(pick(g) % 30 + 1), char('0' + pick(g) % 10));   // long digits
    if (numeric ? k < 97 : k < 50) return kNumbers[size_t(pick(g)) % std::size(kNumbers)];
    return kOthers[size_t(pick(g)) % std::size(kOthers)];
}

// A CSV text of random shape: columns that stay numbers and columns that
// turn to text late, blank lines, line ends of every kind, now and then a
// row with too few or too many values.
std::string random_csv(std::mt19937& g, size_t n, char delimiter) {
    std::uniform_int_distribution<int> pick(0, 999);
    const int ends = pick(g) % 4;  // \n, \r\n, mixed, \r alone
    auto line_end = [&] {
        if (ends == 3) return std::string("\r");
        if (ends == 1 || (ends == 2 && pick(g) % 2)) return std::string("\r\n");
        return std::string("\n");
    };
    std::vector<int> text_after(n);  // the row after which a column may hold text
    for (int& t : text_after) t = pick(g) % 3 == 0 ? 1000000 : pick(g) % 300;
    std::string csv;
    for (size_t i = 0; i < n; ++i) csv += (i ? std::string(1, delimiter) : "") + "v" + std::to_string(i + 1);
    csv += line_end();
    const int rows = pick(g) % 300;
    const int wrong = pick(g) % 4 == 0 ? pick(g) % 300 : -1;
    for (int row = 0; row < rows; ++row) {
        if (pick(g) < 20) csv += line_end();  // a blank line
        size_t m = n;
        if (row == wrong) m = pick(g) % 2 ? n + 1 : n - 1;
        for (size_t i = 0; i < m; ++i) {
            if (i) csv += delimiter;
            csv += random_value(g, i >= n || row < text_after[i] || pick(g) % 4 != 0);
        }
        if (row + 1 < rows || pick(g) % 2) csv += line_end();
    }
    return csv;
}

// The bytes of the line after the header, line end included.
size_t first_row_bytes(const std::string& csv) {
    auto line_end = [&](size_t from) {
        const size_t e = std::min(csv.find_first_of("\r\n", from), csv.size());
        return e + (csv.compare(e, 2, "\r\n") == 0 ? 2 : 1);
    };
    const size_t start = line_end(0);
    return start < csv.size() ? line_end(start) - start : 2;
}

}  // namespace

// Many random texts (comma- or tab-separated), each read in blocks of many
// sizes, in one piece and in parts, with the record limit lowered or not, and
// with columns declared numeric: every way of scanning agrees on every fact
// and every error.
TEST(Scan, DirectReadingAgreesWithRecordByRecord) {
    TempDir dir;
    std::mt19937 g(20261213);
    struct Limit {
        size_t before = CsvReader::record_limit();
        ~Limit() { CsvReader::set_record_limit(before); }
    } limit;
    const size_t default_limit = limit.before;
    for (int text = 0; text < 240; ++text) {
        const size_t n = 1 + size_t(text % 6);
        const char delimiter = text % 5 == 4 ? '\t' : ',';
        const std::string csv = random_csv(g, n, delimiter);
        const std::string path = dir.write("t.csv", csv);
        std::vector<uint8_t> declared(n);
        if (text % 3 == 0)
            for (uint8_t& d : declared) d = g() % 3 == 0;
        // Now and then the limit is one byte short of the first row.
        CsvReader::set_record_limit(text % 10 == 9 ? first_row_bytes(csv) - 1 : default_limit);
        for (size_t block : {size_t(64), size_t(65 + text % 64), size_t(200 + text), size_t(1) << 20}) {
            for (unsigned parts : {1u, 3u}) {
                SCOPED_TRACE("text " + std::to_string(text) + ", block " + std::to_string(block) + ", parts " +
                             std::to_string(parts) + ":\n" + csv);
                const std::string expected = scan_file(path, delimiter, declared, block, parts, false);
                ASSERT_EQ(scan_file(path, delimiter, declared, block, parts, true, true), expected);
                ASSERT_EQ(scan_file(path, delimiter, declared, block, parts, true, false), expected);
            }
        }
    }
}
