// Data sets made by data set options read their source's records as they
// are read. Whatever way the rows come (read here, replayed from the group
// cache, read ahead on a thread, scanned in pieces), such a data set must
// hold exactly what a file of only the rows kept holds: the same variables,
// types and lengths, rows, BY groups and values; and its messages name the
// source's lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi/records.h"
#include "kiv/data/dataset.h"
#include "kiv/data/dsoptions.h"
#include "kiv/data/error.h"
#include "tests/support/files.h"

using namespace kiv::data;
using kivtest::TempDir;

namespace {

struct Way {
    int read_ahead;      // DataSet::set_read_ahead
    size_t cache;        // set_group_cache
    unsigned parts;      // pieces of the opening scan
};
const Way kWays[] = {{0, 0, 1}, {0, 48, 1}, {0, 1 << 20, 3}, {2, 1 << 20, 1}, {2, 48, 3}};

// Every variable's name, type and length, the row count, then each BY group
// read twice (rewound once) with every variable bound formatted.
std::string contents(DataSet& ds, const std::vector<std::string>& by) {
    std::string out = std::to_string(ds.row_count()) + " rows;";
    const int n = ds.variable_count();
    for (int v = 1; v <= n; ++v) {
        const Variable& var = ds.variable(v);
        out += var.name + (var.type == VarType::Numeric ? " num" : " char " + std::to_string(var.length)) + ";";
    }
    std::vector<ByVar> by_vars;
    for (const std::string& name : by) by_vars.push_back({ds.find(name), false});
    ds.set_by(by_vars, false);
    std::vector<std::vector<char>> values(size_t(n), std::vector<char>(24));
    BindingSet& b = ds.open_binding(n);
    for (int v = 1; v <= n; ++v) EXPECT_EQ(b.bind(v, values[size_t(v - 1)].data(), 24, kBindFormatted), 0);
    b.close();
    while (ds.next_group() > 0) {
        for (int pass = 0; pass < 2; ++pass) {
            if (pass) ds.rewind_group();
            out += "\n" + ds.by_line() + ":";
            while (ds.next_row()) {
                ds.fetch();
                for (const auto& value : values) {
                    std::string text(value.data(), value.size());
                    out += text.erase(text.find_last_not_of(' ') + 1) + ",";
                }
                out += " ";
            }
        }
    }
    return out;
}

std::unique_ptr<DataSet> with_options(const std::string& path, const std::string& options) {
    auto source = DataSet::open(path, "WORK.T");
    return apply_data_set_options(*source, parse_data_set_options(options, 1, 1));
}

struct Settings {
    explicit Settings(const Way& w) {
        DataSet::set_read_ahead(w.read_ahead);
        DataSet::set_parallel_scan(w.parts > 1 ? 1 : size_t(1) << 40, w.parts);
    }
    ~Settings() {
        DataSet::set_read_ahead(1);
        DataSet::set_parallel_scan(size_t(4) << 20, 0);
    }
};

// 600 rows, sorted by g; the text t has commas, quotes and line breaks.
std::string generated(bool (*keep)(int)) {
    std::string csv = "k,g,t,x\n";
    for (int k = 1; k <= 600; ++k) {
        if (!keep(k)) continue;
        std::string t = k % 7 == 0 ? "\"a,\"\"b\"\"\nline\"" : k % 5 == 0 ? "" : "t" + std::to_string(k % 13);
        csv += std::to_string(k) + "," + std::to_string(k / 50) + "," + t + "," +
               (k % 11 == 0 ? "." : std::to_string(k * 0.25)) + "\n";
    }
    return csv;
}

}  // namespace

TEST(OptionsReading, EveryWayOfReadingHoldsWhatAFileOfTheKeptRowsHolds) {
    const struct Case {
        const char* name;
        std::string source, options, kept;  // kept: the file of only the rows kept, as options leave them
        std::vector<std::string> by;
    } cases[] = {
        // v and w are character only because of rows WHERE= leaves out.
        {"types", "id,v,w\n1,a,5\n2,3,6\n3,4,x\n", "where=(id = 2)", "id,v,w\n2,3,6\n", {}},
        // Row g=9 would break BY g; left out, the rest is sorted.
        {"sorted subset", "g,x\n1,1\n9,2\n3,3\n3,4\n5,5\n", "where=(g ne 9)", "g,x\n1,1\n3,3\n3,4\n5,5\n", {"g"}},
        {"rename keep drop", "a,b,c,d\n1,x,2,3\n2,y,4,5\n", "where=(b = 'y' or a = 1) rename=(c=z) keep=a b z d drop=b",
         "a,z,d\n1,2,3\n2,4,5\n", {"a"}},
        {"no rows kept", "id,name,x\n1,ann,2\n", "where=(x > 100)", "", {}},
        {"generated, keep half", generated([](int) { return true; }), "where=(x > 40 or t = 't3')",
         generated([](int k) {
             const bool x_above = k % 11 != 0 && k * 0.25 > 40;
             const bool t3 = k % 7 != 0 && k % 5 != 0 && k % 13 == 3;
             return x_above || t3;
         }),
         {"g"}},
        {"generated, missing", generated([](int) { return true; }), "where=(x is missing)",
         generated([](int k) { return k % 11 == 0; }), {"g"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string source = dir.write("t.csv", c.source);
        std::string expected;
        if (!c.kept.empty()) {
            auto file = DataSet::open(dir.write("kept.csv", c.kept), "WORK.T");
            expected = contents(*file, c.by);
        }
        for (const Way& w : kWays) {
            Settings s(w);
            auto ds = with_options(source, c.options);
            ds->set_group_cache(w.cache);
            if (c.kept.empty()) {  // nothing kept: the source's types, no rows
                // without BY variables, one empty group
                EXPECT_EQ(contents(*ds, c.by), "0 rows;id num;name char 1;x num;\n:\n:") << c.name;
                continue;
            }
            EXPECT_EQ(contents(*ds, c.by), expected)
                << c.name << " read_ahead=" << w.read_ahead << " cache=" << w.cache << " parts=" << w.parts;
        }
    }
}

TEST(OptionsReading, AKeptRowOutOfOrderIsReportedAtTheSourcesLine) {
    // Line 5 (g=2) follows g=3 among the rows kept; line 3 (g=9) is left out.
    TempDir dir;
    const std::string source = dir.write("t.csv", "g,x\n1,1\n9,2\n3,3\n2,4\n");
    for (const Way& w : kWays) {
        Settings s(w);
        auto ds = with_options(source, "where=(g ne 9)");
        ds->set_group_cache(w.cache);
        try {
            contents(*ds, {"g"});
            ADD_FAILURE() << "no error; read_ahead=" << w.read_ahead << " cache=" << w.cache;
        } catch (const DataError& e) {
            EXPECT_EQ(e.line(), 5);
            EXPECT_EQ(e.file(), source);
            EXPECT_NE(std::string(e.what()).find("data set WORK.T is not sorted by BY g: g=2 follows g=3"),
                      std::string::npos)
                << e.what();
        }
    }
}
