// The missing-value encoding of abi/missing.h through every entry point that
// reads or writes it: the host's data values (parse_number, format_number,
// compare_numbers), the host's output cells (number_value) and the module's
// value comparison under the stratum index and the population order (wzbcoff).
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "abi/missing.h"
#include "kiv/data/values.h"
#include "kiv/vek/report_model.h"
#include "velmora/input/strata_index.h"

namespace {

struct Special {
    const char* text;
    int code;
    uint64_t bits;
};

// Every missing value, in their order: ._ < . < .A < ... < .Z.
constexpr Special kSpecials[] = {
    {"._", 1, 0xFFFFFF0000000000ull},
    {".", 2, 0xFFFFFE0000000000ull},
    {".A", 3, 0xFFFFFD0000000000ull},
    {".B", 4, 0xFFFFFC0000000000ull},
    {".C", 5, 0xFFFFFB0000000000ull},
    {".D", 6, 0xFFFFFA0000000000ull},
    {".E", 7, 0xFFFFF90000000000ull},
    {".F", 8, 0xFFFFF80000000000ull},
    {".G", 9, 0xFFFFF70000000000ull},
    {".H", 10, 0xFFFFF60000000000ull},
    {".I", 11, 0xFFFFF50000000000ull},
    {".J", 12, 0xFFFFF40000000000ull},
    {".K", 13, 0xFFFFF30000000000ull},
    {".L", 14, 0xFFFFF20000000000ull},
    {".M", 15, 0xFFFFF10000000000ull},
    {".N", 16, 0xFFFFF00000000000ull},
    {".O", 17, 0xFFFFEF0000000000ull},
    {".P", 18, 0xFFFFEE0000000000ull},
    {".Q", 19, 0xFFFFED0000000000ull},
    {".R", 20, 0xFFFFEC0000000000ull},
    {".S", 21, 0xFFFFEB0000000000ull},
    {".T", 22, 0xFFFFEA0000000000ull},
    {".U", 23, 0xFFFFE90000000000ull},
    {".V", 24, 0xFFFFE80000000000ull},
    {".W", 25, 0xFFFFE70000000000ull},
    {".X", 26, 0xFFFFE60000000000ull},
    {".Y", 27, 0xFFFFE50000000000ull},
    {".Z", 28, 0xFFFFE40000000000ull},
};

double of_bits(uint64_t bits) { return std::bit_cast<double>(bits); }

// What a report shows for a number the module delivered.
std::string cell_text(double v) {
    const kiv::vek::Value cell = kiv::vek::number_value(v);
    return cell.is_missing() ? kiv::vek::missing_text(cell) : "number";
}

int module_compare(double a, double b) { return wzbcoff(&a, &b, -2, 0); }

}  // namespace

TEST(MissingValues, EveryCodeEncodesAndDecodesOnBothSides) {
    for (const Special& s : kSpecials) {
        SCOPED_TRACE(s.text);
        const double v = missing_value(s.code);
        EXPECT_EQ(std::bit_cast<uint64_t>(v), s.bits);
        EXPECT_TRUE(is_missing(v));
        EXPECT_EQ(missing_code(v), s.code);
        EXPECT_EQ(missing_text(v), s.text);
        EXPECT_EQ(missing_text_code(s.text), s.code);

        // Host data: the field reads as this value and is written back as its text.
        double read = 0;
        EXPECT_EQ(kiv::data::parse_number(s.text, read), kiv::data::NumberKind::Missing);
        EXPECT_EQ(std::bit_cast<uint64_t>(read), s.bits);
        EXPECT_EQ(kiv::data::format_number(read), s.text);
        // Host output: a cell keeps the code the module delivered.
        EXPECT_EQ(cell_text(v), s.text);
    }
    EXPECT_EQ(std::bit_cast<uint64_t>(kMissing), 0xFFFFFE0000000000ull);
}

TEST(MissingValues, HostAndModuleOrderEveryCodeAlike) {
    std::vector<double> order;
    for (const Special& s : kSpecials) order.push_back(of_bits(s.bits));
    for (double x : {-1e300, -1.0, 0.0, 2.5, 1e300}) order.push_back(x);
    for (size_t a = 0; a < order.size(); ++a)
        for (size_t b = 0; b < order.size(); ++b) {
            const int expected = (a > b) - (a < b);
            EXPECT_EQ(compare_numbers(order[a], order[b]), expected) << a << " " << b;  // host: BY order
            EXPECT_EQ(module_compare(order[a], order[b]), expected) << a << " " << b;   // module: strata
        }
}

// A NaN without a code from 1 to 28 in byte 5 is the ordinary missing value
// on both sides. The module's comparison used to take a NaN with 0 there (the
// default NaN of a failed computation) for equal to every number, so such a
// stratum key merged into whichever numeric stratum it met first, and ordered
// other codes outside 1 to 28 around ._ and .Z instead of as ".".
TEST(MissingValues, NaNWithoutACodeIsOrdinaryMissingOnBothSides) {
    volatile double zero = 0;
    const double uncoded[] = {
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(), zero / zero,
        of_bits(0xFFFF010000000000ull),  // byte 5 gives code -1
        of_bits(0xFFFFE00000000000ull),  // byte 5 gives code 32
    };
    for (const double n : uncoded) {
        SCOPED_TRACE(std::bit_cast<uint64_t>(n));
        EXPECT_EQ(missing_code(n), kMissingOrdinary);
        EXPECT_EQ(kiv::data::format_number(n), ".");
        EXPECT_EQ(cell_text(n), ".");
        for (int (*compare)(double, double) : {+[](double a, double b) { return compare_numbers(a, b); },
                                               +[](double a, double b) { return module_compare(a, b); }}) {
            EXPECT_EQ(compare(n, 5.0), -1);
            EXPECT_EQ(compare(5.0, n), 1);
            EXPECT_EQ(compare(n, n), 0);
            EXPECT_EQ(compare(n, kMissing), 0);
            EXPECT_EQ(compare(missing_value(kMissingUnderscore), n), -1);
            EXPECT_EQ(compare(n, missing_value(kMissingA)), -1);
        }
    }

    // In the stratum index, a NaN key and a number key are two strata.
    struct Key {
        Key* next;
        Key* right;
        int16_t balance;
        double value;
    };
    Key five{nullptr, nullptr, 0, 5.0};
    Key nan_key{nullptr, nullptr, 0, std::numeric_limits<double>::quiet_NaN()};
    void* root = nullptr;
    ASSERT_EQ(ztrebdf(&root, &five, -2, offsetof(Key, value), wzbcoff), &five);
    EXPECT_EQ(ztrebdf(&root, &nan_key, -2, offsetof(Key, value), wzbcoff), &nan_key);
}

// The code is byte 5 alone: a missing value whose other bits changed, as a
// sign change does, keeps it. The host's output cells used to read such a
// value as "." while its data layer read the code.
TEST(MissingValues, CodeIsReadFromByteFiveAloneOnBothSides) {
    for (const Special& s : kSpecials) {
        SCOPED_TRACE(s.text);
        for (const double v : {-of_bits(s.bits), of_bits(s.bits | 1)}) {
            EXPECT_EQ(missing_code(v), s.code);
            EXPECT_EQ(kiv::data::format_number(v), s.text);
            EXPECT_EQ(cell_text(v), s.text);
            EXPECT_EQ(module_compare(v, of_bits(s.bits)), 0);
        }
    }
}
