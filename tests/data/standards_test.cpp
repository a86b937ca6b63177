// The built-in standard populations: every row and total is the published
// figure, and AGES= sums them into bands or names what is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/data/dsoptions.h"
#include "kiv/data/library.h"
#include "kiv/data/standards.h"

namespace kiv::data {
namespace {

struct Row {
    std::string agegrp;
    double age, age_hi, stdpop;
};

// Collects every row in the data set's order. The BY list is set empty first. The outer loop then
// takes groups while next_group returns a positive count, and the inner loop takes each group's
// rows. Each field is looked up by its variable name on every row.
std::vector<Row> rows(DataSet& ds) {
    std::vector<Row> out;
    ds.set_by({}, false);
    while (ds.next_group() > 0)
        while (ds.next_row())
            out.push_back({std::string(ds.raw(ds.find("agegrp"))), ds.number(ds.find("age")),
                           ds.number(ds.find("age_hi")), ds.number(ds.find("stdpop"))});
    return out;
}

// Uses EXPECT_TRUE rather than ASSERT_TRUE because gtest's ASSERT macros can only be used in
// functions returning void. A failed assign is reported, and the library is still returned.
Library std_library() {
    Library lib;
    EXPECT_TRUE(lib.assign("STD", standards_folder()));
    return lib;
}

// For each built-in standard, checks four things: each stdpop in order, that the bands are
// contiguous, the grand total, and the open last band with its label.
TEST(Standards, RowsAndTotalsAreThePublishedFigures) {
    const struct {
        const char* name;
        std::vector<double> stdpop;
        double total;
        const char* last;
    } cases[] = {
        {"std.us2000",
         {3794901, 15191619, 19919840, 20056779, 19819518, 18257225, 17722067, 19511370, 22179956, 22479229,
          19805793, 17224359, 13307234, 10654272, 9409940, 8725574, 7414559, 4900234, 4259173},
         274633642, "85+"},
        {"std.who2000",
         {8860, 8690, 8600, 8470, 8220, 7930, 7610, 7150, 6590, 6040, 5370, 4550, 3720, 2960, 2210, 1520, 910, 440,
          150, 40, 5},
         100035, "100+"},
        {"std.segi1960",
         {12000, 10000, 9000, 9000, 8000, 8000, 6000, 6000, 6000, 6000, 5000, 4000, 4000, 3000, 2000, 1000, 500, 500},
         100000, "85+"},
        {"std.esp2013",
         {1000, 4000, 5500, 5500, 5500, 6000, 6000, 6500, 7000, 7000, 7000, 7000, 6500, 6000, 5500, 5000, 4000, 2500,
          1500, 1000},
         100000, "90+"},
    };
    Library lib = std_library();
    for (const auto& c : cases) {
        auto ds = lib.open(c.name);
        std::vector<Row> r = rows(*ds);
        // Asserted rather than expected so that c.stdpop[i] below is never read past its end.
        ASSERT_EQ(r.size(), c.stdpop.size()) << c.name;
        double total = 0;
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].stdpop, c.stdpop[i]) << c.name << " row " << i;
            if (i > 0) {
                // Band i starts one year after band i-1 ends. For example, 0-4 is followed by a
                // band whose age is 4 + 1 = 5.
                EXPECT_EQ(r[i].age, r[i - 1].age_hi + 1) << c.name << " row " << i;  // no gaps
            }
            total += r[i].stdpop;
        }
        EXPECT_EQ(total, c.total) << c.name;
        EXPECT_EQ(r.back().agegrp, c.last) << c.name;
        // The last band has no upper year: its age_hi is a missing value, and a NaN is the only
        // value unequal to itself.
        EXPECT_TRUE(r.back().age_hi != r.back().age_hi) << c.name;  // the open band
        EXPECT_FALSE(ds->variable(ds->find("stdpop")).label.empty()) << c.name;
    }
}

// Opens the named standard from STD and returns the data set that results from applying the parsed
// options text to it.
std::unique_ptr<DataSet> with_options(const char* name, const std::string& options) {
    Library lib = std_library();
    auto src = lib.open(name);
    return apply_data_set_options(*src, parse_data_set_options(options, 1, 1), options_file_path());
}

// Bounds 0 1 5 ... 85 give eleven bands, each summing the five-year rows it covers. For example,
// 5-14 = 19919840 + 20056779 = 39976619.
TEST(Standards, AgesSumsTheRowsIntoBands) {
    auto ds = with_options("std.us2000", "ages=0 1 5 15 25 35 45 55 65 75 85");
    std::vector<Row> r = rows(*ds);
    const std::vector<std::string> labels = {"<1",    "1-4",   "5-14",  "15-24", "25-34", "35-44",
                                             "45-54", "55-64", "65-74", "75-84", "85+"};
    const std::vector<double> sums = {3794901,  15191619, 39976619, 38076743, 37233437, 44659185,
                                      37030152, 23961506, 18135514, 12314793, 4259173};
    ASSERT_EQ(r.size(), 11u);
    double total = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].agegrp, labels[i]);
        EXPECT_EQ(r[i].stdpop, sums[i]) << labels[i];
        total += r[i].stdpop;
    }
    // A band's last year is the next bound minus one: bounds 5 and 15 give age 5 and age_hi 14.
    EXPECT_EQ(r[2].age, 5);
    EXPECT_EQ(r[2].age_hi, 14);
    // The bands cover every row, so the total is unchanged.
    EXPECT_EQ(total, 274633642);

    // WHO 2000 with an open 85+ band: 440 + 150 + 40 + 5.
    std::vector<Row> who = rows(*with_options("std.who2000", "ages=(0 45 85) where=(age < 95)"));
    ASSERT_EQ(who.size(), 3u);
    // With WHERE dropping the rows from 95 up, the top band is labelled by its last kept year. Its
    // sum is 440 + 150 = 590.
    EXPECT_EQ(who[2].agegrp, "85-94");
    EXPECT_EQ(who[2].stdpop, 590);
    // A single bound makes one open band from 85 on, the first one returned: 440 + 150 + 40 + 5 =
    // 635.
    EXPECT_EQ(rows(*with_options("std.who2000", "ages=85"))[0].stdpop, 635);
}

// Each error names the offending bound and gives a 1-based column in the options text. In "ages=0
// 3 5" the 3 is the 8th character. In "ages=(0 15 5)" the second 5 is the 12th. For an empty
// "ages=" the column is 6, just past the "=".
TEST(Standards, AgesErrorsNameTheBoundAndTheBoundaries) {
    const struct {
        const char* options;
        const char* message;
        int column;
    } cases[] = {
        {"ages=0 3 5", "AGES=: the bound 3 is not the first year of a band; the bands of STD.SEGI1960 start at 0 5 10", 8},
        {"ages=(0 15 5)", "AGES=: the bound 5 is not greater than the bound before it (15)", 12},
        {"ages=", "AGES= needs the first years of age of the bands", 6},
    };
    for (const auto& c : cases) {
        try {
            with_options("std.segi1960", c.options);
            // Reached only when no OptionError was thrown.
            ADD_FAILURE() << c.options;
        } catch (const OptionError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(e.column(), c.column) << c.options;
        }
    }
}

// One hundred thousand nested parentheses must yield an OptionError saying "nested too deeply"
// rather than exhausting the stack.
TEST(Standards, DeeplyNestedWhereIsAnErrorNotACrash) {
    const std::string deep = "where=(" + std::string(100000, '(') + "age > 1" + std::string(100000, ')') + ")";
    try {
        parse_data_set_options(deep, 1, 1);
        ADD_FAILURE();
    } catch (const OptionError& e) {
        EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace kiv::data
