// Fuzz target: a data set's opening scan and reading. The input is a CSV
// file, optionally followed by a line "%%" and its schema sidecar (JSON).
// A header line with a tab and no comma makes it a .tsv file.
//
// The file is opened twice: scanned in one part, and scanned in several parts
// on threads. Both must end alike: the same error message, or the same rows,
// variables, types and lengths. Then every row is read with bindings of every
// kind, BY the first variable, once here and once read ahead on a thread: both
// must deliver the same groups and values and end with the same error. Each
// group is read twice, and the second reading must equal the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "kiv/data/dataset.h"

namespace {

using kiv::data::DataSet;

// What opening a data set ended with, as text to compare.
std::string summary(const std::unique_ptr<DataSet>& ds, const std::string& error) {
    if (!ds) return "error: " + error;
    std::string s = "rows " + std::to_string(ds->row_count()) + "\n";
    for (int i = 1; i <= ds->variable_count(); ++i) {
        const auto& v = ds->variable(i);
        s += v.name + " type " + std::to_string(int(v.type)) + " length " + std::to_string(v.length) +
             " width " + std::to_string(v.format_width) + " label " + v.label + "\n";
    }
    return s;
}

std::unique_ptr<DataSet> open(const std::string& path, std::string* error) {
    try {
        return DataSet::open(path, "WORK.D");
    } catch (const kiv::data::DataError& e) {
        *error = e.what();
        if (*error == "") std::abort();  // an error always says what is wrong
    }
    return nullptr;
}

// Reads every group BY the first variable (checking the order unless
// `notsorted`), with the group cache on, and returns what was read: each
// group's BY line and its rows as the bindings received them, and the error
// that ended the reading. Every group is read twice (the second time from the
// cache when it fitted); the two readings must agree. With `accessors` the
// row accessors are called on each row of the first reading as well.
std::string transcript(DataSet& ds, bool notsorted, bool accessors) {
    const int n = ds.variable_count();
    if (n > 0) ds.set_by({{1, false}}, notsorted);
    ds.set_group_cache(size_t(1) << 12);  // small: big groups are read again from the file
    size_t bytes = 0;
    struct Slot {
        int number, length, mode;
        size_t at;
    };
    std::vector<Slot> slots;
    for (int i = 1; i <= n; ++i) {
        const auto& v = ds.variable(i);
        if (v.type == kiv::data::VarType::Numeric) slots.push_back({i, 8, kBindNumeric, 0});
        else slots.push_back({i, v.length, kBindRaw, 0});
        slots.push_back({i, v.format_width, kBindFormatted, 0});
    }
    for (Slot& s : slots) {
        s.at = bytes;
        bytes += size_t(s.length);
    }
    std::vector<char> row(bytes + 1);
    kiv::data::BindingSet& b = ds.open_binding(int(slots.size()));
    for (const Slot& s : slots)
        if (b.bind(s.number, row.data() + s.at, s.length, s.mode) != 0) std::abort();
    b.close();

    std::string t;
    int64_t rows = 0;
    try {
        while (ds.next_group() > 0) {
            t += "group " + ds.by_line() + "\n";
            std::vector<std::string> first;
            while (ds.next_row()) {
                if (accessors)
                    for (int i = 1; i <= n; ++i) {
                        (void)ds.number(i);
                        (void)ds.raw(i);
                        (void)ds.formatted(i);
                    }
                ds.fetch();
                first.emplace_back(row.data(), bytes);
                t.append(row.data(), bytes);
                t += "\n";
                ++rows;
            }
            ds.rewind_group();
            size_t k = 0;
            while (ds.next_row()) {
                ds.fetch();
                if (k >= first.size() || std::memcmp(first[k].data(), row.data(), bytes) != 0) std::abort();
                ++k;
            }
            if (k != first.size()) std::abort();
        }
        if (rows != ds.row_count()) std::abort();  // every row was read, once
    } catch (const kiv::data::DataError& e) {
        t += "error: " + std::string(e.what()) + "\n";  // bad data met while reading: a clean error
    }
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DataSet::set_read_ahead(0);
    DataSet::set_progress_default(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto parts = kivfuzz::split_parts(input);
    const std::string_view csv = parts[0];
    const std::string_view header = csv.substr(0, csv.find('\n'));
    const bool tsv = header.find('\t') != std::string_view::npos && header.find(',') == std::string_view::npos;
    const auto dir = kivfuzz::work_folder();
    const std::string path = (dir / (tsv ? "d.tsv" : "d.csv")).string();
    const std::string other = (dir / (tsv ? "d.csv" : "d.tsv")).string();
    const std::string schema = (dir / "d.schema.json").string();
    std::remove(other.c_str());
    kivfuzz::write_file(path, csv);
    if (parts.size() > 1) kivfuzz::write_file(schema, parts[1]);
    else std::remove(schema.c_str());

    // One part, then as many parts as the file allows (2 to 6), each of at least one byte.
    std::string error_one, error_many;
    DataSet::set_parallel_scan(~size_t(0), 1);
    auto one = open(path, &error_one);
    DataSet::set_parallel_scan(1, unsigned(2 + size % 5));
    auto many = open(path, &error_many);
    if (summary(one, error_one) != summary(many, error_many)) std::abort();

    if (!one) return 0;

    // Read here, and read ahead on a thread: the same groups, rows and error.
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    const bool notsorted = hash % 2 == 0;
    const std::string here = transcript(*one, notsorted, true);
    DataSet::set_read_ahead(2);
    std::string error;
    auto ahead = open(path, &error);
    DataSet::set_read_ahead(0);
    if (!ahead || transcript(*ahead, notsorted, false) != here) std::abort();
    return 0;
}
