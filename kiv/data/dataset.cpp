// DataSet: type scan, BY groups, rows, reference matching and bindings.
#include "kiv/data/dataset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "abi/missing.h"
#include "abi/records.h"
#include "kiv/data/error.h"
#include "kiv/text.h"

namespace kiv::data {

namespace {

bool progress_default = false;
size_t scan_min_part_bytes = size_t(4) << 20;
unsigned scan_max_parts = 0;  // 0: one per processor, at most 8
int read_ahead_default = 1;
size_t column_limit = 32767;
constexpr int64_t kProgressStep = int64_t(1) << 20;

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "dir/study.csv" -> "dir/study.schema.json"
std::string schema_path_for(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    std::string stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                           ? path.substr(0, dot)
                           : path;
    return stem + ".schema.json";
}

std::string quoted(std::string_view s) {
    if (s.size() > 40) return "\"" + std::string(s.substr(0, 37)) + "...\"";
    return "\"" + std::string(s) + "\"";
}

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

}  // namespace

// ---------------------------------------------------------------------------
// Reading ahead

// A BY group as the read-ahead thread decoded it.
struct DataSet::Decoded {
    std::vector<KeyPart> key;
    bool keyed = false;     // key holds the group's BY values
    uint64_t offset = 0;    // its first row
    long line = 0;
    char* rows = nullptr;   // its rows' bound values, packed (a buffer of the read-ahead)
    int64_t count = 0;
    bool last = false;      // no group follows
    bool too_big = false;   // the rows did not fit: the group is to be read by the caller
    std::exception_ptr error;  // what stopped the reading, after `count` rows
};

// The thread and the groups it has decoded. Three buffers of the group
// cache's size circulate: the one the caller replays, one ready, one being
// filled; the thread waits while none is free.
class DataSet::ReadAhead {
public:
    ReadAhead(DataSet& ds, std::vector<BindingSet::Item> items, size_t row_bytes, size_t limit)
        : ds_(ds), items_(std::move(items)), row_bytes_(row_bytes), limit_(limit),
          reader_(ds.path(), ds.reader_->delimiter(), CsvReader::kBlockSize, &ds.reader_->file_state()) {
        reader_.seek(ds.data_offset_, ds.data_line_);
        thread_ = std::thread([this] { run(); });
    }
    ~ReadAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // The next group, waiting for it.
    Decoded take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !ready_.empty(); });
        Decoded d = std::move(ready_.front());
        ready_.pop_front();
        return d;
    }
    void give_back(char* rows) {
        if (!rows) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(rows);
        }
        changed_.notify_all();
    }

private:
    static constexpr size_t kBuffers = 3;

    char* buffer() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !free_.empty() || owned_.size() < kBuffers; });
        if (stop_) return nullptr;
        if (free_.empty()) {
            // Not initialised: pages are touched only as far as groups need.
            owned_.emplace_back(new char[limit_]);
            return owned_.back().get();
        }
        char* b = free_.back();
        free_.pop_back();
        return b;
    }
    void push(Decoded&& d) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_.push_back(std::move(d));
        }
        changed_.notify_all();
    }

    // Reads the groups one after the other until the last, a group too big,
    // an error or the stop. Every way out but the stop leaves a group for
    // the caller, so that take() never waits in vain.
    void run() {
        Decoded g;
        try {
            CsvReader& r = reader_;
            const size_t n = ds_.vars_.size();
            bool more = r.next();
            while (more) {
                g = Decoded{};
                if (r.size() != n) ds_.field_count_error(r, n);
                g.offset = r.offset();
                g.line = r.line();
                ds_.set_key(r, g.key);
                g.keyed = true;
                g.rows = buffer();
                if (!g.rows) return;
                size_t used = 0;
                for (;;) {
                    if (used + row_bytes_ > limit_) {
                        g.too_big = true;
                        push(std::move(g));
                        return;
                    }
                    ds_.fill_row<true>(r, items_, g.rows + used);
                    used += row_bytes_;
                    ++g.count;
                    if (!r.next()) {
                        more = false;
                        break;
                    }
                    if (r.size() != n) ds_.field_count_error(r, n);
                    size_t where = 0;
                    const int c = ds_.compare_row(r, g.key, &where);
                    if (c == 0) continue;
                    if (c < 0 && !ds_.notsorted_) throw ds_.unsorted(r, g.key, where);
                    break;
                }
                g.last = !more;
                push(std::move(g));
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) return;
            }
        } catch (...) {
            g.error = std::current_exception();
            g.last = true;
            push(std::move(g));
        }
    }

    DataSet& ds_;
    const std::vector<BindingSet::Item> items_;
    const size_t row_bytes_;
    const size_t limit_;
    CsvReader reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Decoded> ready_;
    std::vector<std::unique_ptr<char[]>> owned_;
    std::vector<char*> free_;
    bool stop_ = false;
    std::thread thread_;
};

void DataSet::set_progress_default(bool on) { progress_default = on; }

void DataSet::set_read_ahead(int mode) { read_ahead_default = mode; }

void DataSet::set_column_limit(size_t columns) { column_limit = std::max<size_t>(columns, 1); }

void DataSet::set_parallel_scan(size_t min_part_bytes, unsigned max_parts) {
    scan_min_part_bytes = std::max<size_t>(min_part_bytes, 1);
    scan_max_parts = std::max(max_parts, 1u);
}

std::unique_ptr<DataSet> DataSet::open(const std::string& path, std::string display_name) {
    if (!file_exists(path))
        throw DataError(path, 0, 0, "the file of data set " + display_name + " does not exist");
    std::unique_ptr<DataSet> ds(new DataSet);
    ds->name_ = std::move(display_name);
    ds->progress_ = progress_default;
    ds->read_ahead_ = read_ahead_default;
    ds->reader_ = std::make_unique<CsvReader>(path, ends_with_ci(path, ".tsv") ? '\t' : ',');
    std::string schema_path = schema_path_for(path);
    if (file_exists(schema_path)) {
        Schema schema = read_schema(schema_path);
        ds->scan(&schema, schema_path);
    } else {
        ds->scan(nullptr, schema_path);
    }
    return ds;
}

DataSet::~DataSet() { stop_ahead(); }

// Reads the header line and every row once: the variables' types, lengths
// and the number of rows; then applies the schema and rewinds.
void DataSet::scan(const Schema* schema, const std::string& schema_path) {
    CsvReader& r = *reader_;
    const std::string& file = r.path();
    if (!r.next())
        throw DataError(file, 1, 0, "the file is empty: its first line must name the variables");
    if (r.size() > column_limit)
        throw DataError(file, r.line(), 1,
                        "the header line names " + std::to_string(r.size()) + " variables, more than the " +
                            std::to_string(column_limit) +
                            " a data set may have; if the file is right, raise the limit with the host "
                            "option MAXCOLUMNS (as in --option MAXCOLUMNS=" + std::to_string(r.size()) + ")");
    vars_.reserve(r.size());
    numbers_.reserve(r.size());
    for (size_t i = 0; i < r.size(); ++i) {
        std::string_view name = trim(r[i]);
        auto fail = [&](const std::string& what) {
            auto [line, column] = r.locate(i);
            throw DataError(file, line, column, what);
        };
        // R's write.csv heads its column of row names with "": that column is
        // named rownames.
        if (name.empty() && i == 0 && r.size() > 1) name = kRowNamesColumn;
        if (name.empty()) fail("variable " + std::to_string(i + 1) + " of the header line has no name");
        if (name.size() > 32) fail("the variable name " + quoted(name) + " is longer than 32 characters");
        if (!numbers_.emplace(lower(strip_trailing(name)), int(i + 1)).second)
            fail("the variable name " + std::string(name) + " appears twice");
        Variable v;
        v.name = std::string(name);
        vars_.push_back(std::move(v));
    }
    data_offset_ = r.next_offset();
    data_line_ = r.next_line();
    const size_t n = vars_.size();

    std::vector<const SchemaVariable*> declared(n, nullptr);
    if (schema) {
        for (const auto& [key, sv] : schema->variables) {
            int k = find(sv.name);
            if (k == 0)
                throw DataError(schema_path, 0, 0,
                                "the schema describes variable " + sv.name +
                                    ", which data set " + name_ + " does not have");
            declared[size_t(k - 1)] = &sv;
        }
    }
    ScanCounts counts;
    counts.maybe_numeric.assign(n, 1);
    counts.must_be_numeric.assign(n, 0);
    counts.longest.assign(n, 0);
    counts.inexact.assign(n, {});
    counts.text_line.assign(n, 0);
    counts.text_value.assign(n, std::string());
    for (size_t i = 0; i < n; ++i) {
        if (declared[i] && declared[i]->type == VarType::Character) counts.maybe_numeric[i] = 0;
        if (declared[i] && declared[i]->type == VarType::Numeric) counts.must_be_numeric[i] = 1;
    }
    scan_rows(counts);
    show_progress(counts.rows, true);
    progress_next_ = kProgressStep;
    std::vector<uint8_t>& maybe_numeric = counts.maybe_numeric;
    std::vector<size_t>& longest = counts.longest;
    rows_ = counts.rows;
    if (rows_ == 0)
        warnings_.push_back(DataError(file, data_line_ - 1, 0,
                                      "data set " + name_ + " has no rows: the file holds only its header line")
                                .what());
    for (size_t i = 0; i < n; ++i) {
        const ScanCounts::Inexact& x = counts.inexact[i];
        if (x.line == 0 || !maybe_numeric[i]) continue;
        warnings_.push_back(DataError(file, x.line, x.column,
                                      "the value " + quoted(x.text) + " of numeric variable " + vars_[i].name +
                                          " is a whole number above 2^53 (9007199254740992), which cannot be "
                                          "held exactly; it is read as the nearest value that can")
                                .what());
    }

    for (size_t i = 0; i < n; ++i) {
        Variable& v = vars_[i];
        v.type = maybe_numeric[i] ? VarType::Numeric : VarType::Character;
        v.length = v.type == VarType::Character ? int(std::max<size_t>(longest[i], 1)) : 0;
        v.text_line = counts.text_line[i];
        v.text_value = counts.text_value[i];
        v.format_width = v.type == VarType::Numeric ? kNumericWidth : v.length;
        const SchemaVariable* sv = declared[i];
        if (!sv) continue;
        if (sv->label) v.label = *sv->label;
        if (!sv->format) continue;
        v.has_format = true;
        const SchemaFormat& sf = *sv->format;
        size_t widest = 0;
        for (const auto& [value, label] : sf.values) {
            widest = std::max(widest, label.size());
            if (v.type == VarType::Numeric) {
                double x;
                if (parse_number(value, x) == NumberKind::Invalid)
                    throw DataError(schema_path, 0, 0,
                                    "the format of numeric variable " + v.name + " labels the value " +
                                        quoted(value) + ", which is not a number");
                v.format.numeric_labels[ValueFormat::key(x)] = label;
            } else {
                v.format.text_labels[std::string(strip_trailing(value))] = label;
            }
        }
        if (sf.other) {
            v.format.other = *sf.other;
            widest = std::max(widest, sf.other->size());
        }
        v.format.width = sf.width ? *sf.width : int(std::max<size_t>(widest, size_t(v.format_width)));
        v.format_width = v.format.width;
    }
    // A variable's cache gets its slots when a value of it is first formatted:
    // most variables of a wide file are never read.
    cache_.assign(n, Cache());
    restart();
}

void DataSet::field_count_error() const { field_count_error(*reader_, vars_.size()); }

void DataSet::field_count_error(const CsvReader& r, size_t n) {
    auto [line, column] = r.locate(std::min(r.size(), n));
    throw DataError(r.path(), line, column,
                    "the row has " + std::to_string(r.size()) + " values, but the header line names " +
                        std::to_string(n) + " variables");
}

// Counts the rows from r's next record up to the first record that starts
// at or after `end`, and gathers their type evidence. Returns that record's
// offset and leaves r positioned to read it (at the end of the file: the
// file's size, with r at the end).
uint64_t DataSet::scan_part(CsvReader& r, uint64_t end, ScanCounts& c, bool progress) {
    const size_t n = vars_.size();
    uint8_t* maybe_numeric = c.maybe_numeric.data();
    const uint8_t* must_be_numeric = c.must_be_numeric.data();
    size_t* longest = c.longest.data();
    while (r.next()) {
        if (r.offset() >= end) {
            const uint64_t at = r.offset();
            r.seek(at, r.line());
            return at;
        }
        if (r.size() != n) field_count_error(r, n);
        const bool padded = r.fields_padded();
        for (size_t i = 0; i < n; ++i) {
            std::string_view f = r[i];
            if (f.size() > longest[i]) longest[i] = std::max(longest[i], strip_trailing(f).size());
            if (f.size() >= 16 && maybe_numeric[i] && c.inexact[i].line == 0 && inexact_whole_number(f)) {
                auto [line, column] = r.locate(i);
                c.inexact[i] = {line, column, std::string(trim(f))};
            }
            if (maybe_numeric[i] &&
                !(padded ? simple_number_shape_padded(f) : simple_number_shape(f)) &&
                !is_number_text(f)) {
                if (must_be_numeric[i]) {
                    auto [line, column] = r.locate(i);
                    throw DataError(r.path(), line, column,
                                    "the value " + quoted(f) + " of numeric variable " +
                                        vars_[i].name + " is not a number");
                }
                maybe_numeric[i] = 0;
                c.text_line[i] = r.line();
                c.text_value[i] = std::string(strip_trailing(f));
            }
        }
        ++c.rows;
        if (progress && c.rows >= progress_next_) show_progress(c.rows, false);
    }
    return r.next_offset();
}

// Scans every row. A big file is cut into parts at line ends, one per
// processor; the first part is scanned here and the others on threads, each
// with its own reader. A part is taken only when it starts at the record
// where the part before it ended; otherwise (its cut fell on a line end
// inside a quoted value) or when it met bad data, everything from that
// record on is scanned here, so that what is reported, and its line, is
// what a scan from the start reports.
void DataSet::scan_rows(ScanCounts& counts) {
    CsvReader& r = *reader_;
    const uint64_t size = r.file_state().size;
    const uint64_t begin = data_offset_;
    unsigned parts = scan_max_parts ? scan_max_parts
                                    : std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    if (size <= begin || (size - begin) / parts < scan_min_part_bytes) parts = 1;

    // Part starts: the byte after the first line end at or after each cut.
    std::vector<uint64_t> starts{begin};
    if (parts > 1) {
        int fd = ::open(r.path().c_str(), O_RDONLY | O_CLOEXEC);
        char window[4096];
        for (unsigned k = 1; k < parts && fd >= 0; ++k) {
            uint64_t at = begin + (size - begin) / parts * k;
            uint64_t found = 0;
            while (found == 0 && at < size) {
                ssize_t got = ::pread(fd, window, sizeof window, off_t(at));
                if (got <= 0) break;
                if (const void* nl = std::memchr(window, '\n', size_t(got)))
                    found = at + uint64_t(static_cast<const char*>(nl) - window) + 1;
                else
                    at += uint64_t(got);
            }
            if (found == 0 || found >= size || found <= starts.back()) break;
            starts.push_back(found);
        }
        if (fd >= 0) ::close(fd);
    }
    starts.push_back(size);
    const size_t nparts = starts.size() - 1;

    struct Part {
        ScanCounts counts;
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
        auto scan = [this, &part = results[k], from = starts[k], to = starts[k + 1], path = r.path(),
                     delim = r.delimiter(), state = r.file_state()] {
            try {
                CsvReader pr(path, delim, CsvReader::kBlockSize, &state);
                pr.seek(from, 1);
                if (!pr.next()) return;
                part.first = pr.offset();
                part.first_line = pr.line();
                pr.seek(part.first, part.first_line);
                part.next = scan_part(pr, to, part.counts, false);
                part.next_line = pr.next_line();
                part.ok = true;
            } catch (...) {
                part.ok = false;  // scanned again by the first reader
            }
        };
        try {
            threads.emplace_back(scan);
        } catch (const std::system_error&) {
            break;  // without a thread the part is not taken: the first reader scans it
        }
    }

    uint64_t next = scan_part(r, starts[1], counts, progress_);
    for (std::thread& t : threads) t.join();
    for (size_t k = 1; k < nparts; ++k) {
        const Part& part = results[k];
        if (!part.ok || part.first != next) break;
        for (size_t i = 0; i < counts.longest.size(); ++i) {
            if (counts.maybe_numeric[i] && !part.counts.maybe_numeric[i] && part.counts.text_line[i] > 0) {
                // The part's lines count from its start.
                counts.text_line[i] = r.next_line() + (part.counts.text_line[i] - part.first_line);
                counts.text_value[i] = part.counts.text_value[i];
            }
            counts.maybe_numeric[i] &= part.counts.maybe_numeric[i];
            counts.longest[i] = std::max(counts.longest[i], part.counts.longest[i]);
            const ScanCounts::Inexact& x = part.counts.inexact[i];
            if (counts.inexact[i].line == 0 && x.line != 0)
                counts.inexact[i] = {r.next_line() + (x.line - part.first_line), x.column, x.text};
        }
        counts.rows += part.counts.rows;
        const long line = r.next_line() + (part.next_line - part.first_line);
        next = part.next;
        r.seek(next, line);
    }
    scan_part(r, ~uint64_t(0), counts, progress_);
}

int DataSet::find(std::string_view name) const {
    auto it = numbers_.find(lower(strip_trailing(name)));
    return it == numbers_.end() ? 0 : it->second;
}

bool DataSet::describe(int number, KivVarDesc* out) const {
    if (number < 1 || number > variable_count() || !out) return false;
    const Variable& v = vars_[size_t(number - 1)];
    std::memset(out, 0, sizeof *out);
    std::memset(out->name, ' ', sizeof out->name);
    std::memset(out->label, ' ', sizeof out->label);
    size_t nl = std::min(v.name.size(), sizeof out->name);
    std::memcpy(out->name, v.name.data(), nl);
    out->name_length = int16_t(nl);
    size_t ll = std::min(v.label.size(), sizeof out->label);
    while (ll > 0 && ll < v.label.size() && (uint8_t(v.label[ll]) & 0xC0) == 0x80) --ll;
    std::memcpy(out->label, v.label.data(), ll);
    out->label_length = int16_t(ll);
    out->type = int32_t(v.type);
    out->char_length = v.length;
    out->has_format[0] = v.has_format ? 1 : 0;
    out->format_width = v.has_format ? v.format_width : 0;
    return true;
}

// ---------------------------------------------------------------------------
// Rows and BY groups

void DataSet::set_by(std::vector<ByVar> by, bool notsorted) {
    stop_ahead();  // it reads the BY variables
    for (const ByVar& b : by)
        if (b.number < 1 || b.number > variable_count())
            throw DataError(path(), 0, 0, "BY variable number " + std::to_string(b.number) +
                                              " is not a variable of data set " + name_);
    by_ = std::move(by);
    notsorted_ = notsorted;
    matched_ = nullptr;
    restart();
}

void DataSet::restart() {
    stop_ahead();
    reader_->seek(data_offset_, data_line_);
    started_ = in_group_ = group_end_ = deliver_first_ = pending_ = eof_ = has_row_ = false;
    replaying_ = false;
    replay_state_ = replay_limit_ ? Replay::Invalid : Replay::Off;
    group_number_ = 0;
    key_.clear();
}

bool DataSet::read_row() {
    if (!reader_->next()) {
        show_progress(rows_read_, true);
        return false;
    }
    if (reader_->size() != vars_.size()) field_count_error();
    if (++rows_read_ >= progress_next_ && progress_) show_progress(rows_read_, false);
    return true;
}

int DataSet::next_group() {
    has_row_ = false;
    if (!started_ && can_read_ahead() && start_ahead()) started_ = true;
    if (ahead_) {
        const int r = next_group_ahead();
        if (r >= 0) return r;
        // A group too big to read ahead: the reader holds its first row.
    } else if (!started_) {
        started_ = true;
        if (!read_row()) {
            eof_ = true;
            if (by_.empty()) {  // an empty data set is one empty group
                in_group_ = group_end_ = true;
                group_offset_ = data_offset_;
                group_line_ = data_line_;
                group_number_ = 1;
                return 1;
            }
            return 0;
        }
        pending_ = true;
    } else if (in_group_) {
        while (next_row()) {
        }
    }
    if (!pending_) {
        in_group_ = false;
        return 0;
    }
    pending_ = false;
    set_key(*reader_, key_);
    group_offset_ = reader_->offset();
    group_line_ = reader_->line();
    in_group_ = true;
    group_end_ = false;
    deliver_first_ = true;
    ++group_number_;
    start_recording();
    return 1;
}

bool DataSet::next_row() {
    if (current_) {
        has_row_ = false;
        if (!in_group_ || group_end_) return false;
        if (replay_pos_ < replay_count_) {
            ++replay_pos_;
            return has_row_ = true;
        }
        if (current_->error) std::rethrow_exception(current_->error);
        group_end_ = true;
        return false;
    }
    if (replaying_) {
        if (replay_pos_ < replay_count_) {
            ++replay_pos_;
            return has_row_ = true;
        }
        // The end of the replayed group: the reader is where the first
        // reading left it, on the next group's first row or at the end.
        replaying_ = has_row_ = false;
        pending_ = replay_pending_;
        eof_ = replay_eof_;
        group_end_ = true;
        return false;
    }
    if (replay_state_ == Replay::Recording && has_row_ && !row_fetched_) {
        // A row was passed over without its values: the record is incomplete.
        replay_state_ = Replay::Invalid;
    }
    has_row_ = row_fetched_ = false;
    if (!in_group_ || group_end_) return false;
    if (deliver_first_) {
        deliver_first_ = false;
        return has_row_ = true;
    }
    if (!read_row()) {
        eof_ = group_end_ = true;
        if (replay_state_ == Replay::Recording) {
            replay_state_ = Replay::Complete;
            replay_pending_ = false;
            replay_eof_ = true;
        }
        return false;
    }
    size_t where = 0;
    int c = compare_row(*reader_, key_, &where);
    if (c == 0) return has_row_ = true;
    if (c < 0 && !notsorted_) throw unsorted(*reader_, key_, where);
    pending_ = group_end_ = true;
    if (replay_state_ == Replay::Recording) {
        replay_state_ = Replay::Complete;
        replay_pending_ = true;
        replay_eof_ = false;
    }
    return false;
}

void DataSet::rewind_group() {
    if (!in_group_) return;
    if (current_) {
        if (ahead_version_ == bindings_version_) {
            replay_pos_ = 0;
            has_row_ = group_end_ = false;
            return;
        }
        read_here();  // the bindings changed: read here from now on
    }
    if (replay_state_ == Replay::Complete && replay_version_ == bindings_version_) {
        replaying_ = true;
        replay_data_ = replay_rows_.get();
        replay_pos_ = 0;
        has_row_ = group_end_ = deliver_first_ = false;
        return;
    }
    replaying_ = false;
    has_row_ = pending_ = eof_ = false;
    reader_->seek(group_offset_, group_line_);
    if (!read_row()) {
        group_end_ = true;
        eof_ = true;
        return;
    }
    group_end_ = false;
    deliver_first_ = true;
    start_recording();
}

// ---------------------------------------------------------------------------
// The group cache

void DataSet::set_group_cache(size_t bytes) {
    stop_ahead();
    replay_limit_ = bytes;
    replay_rows_.reset();
    restart();
}

bool DataSet::all_bindings_closed() const {
    for (const auto& set : bindings_)
        if (!set->closed()) return false;
    return true;
}

// Begins recording the group being read from its first row. Nothing is
// recorded without bindings (nothing to replay) or while one is still open.
void DataSet::start_recording() {
    if (!replay_limit_) return;
    replay_state_ = Replay::Invalid;
    if (bindings_.empty() || !all_bindings_closed()) return;
    all_items();
    replay_row_bytes_ = items_bytes_;
    replay_version_ = bindings_version_;
    replay_count_ = 0;
    replay_used_ = 0;
    // Allocated once, not initialised: the pages are only touched as far as
    // the largest group needs them.
    if (!replay_rows_) replay_rows_.reset(new char[replay_limit_]);
    replay_state_ = Replay::Recording;
}

// Appends the values just written to the bindings. A group that does not fit
// in the limit is not recorded: it will be read from the file again.
void DataSet::record_row() {
    if (replay_version_ != bindings_version_ || replay_used_ + replay_row_bytes_ > replay_limit_) {
        replay_state_ = Replay::Invalid;
        return;
    }
    char* out = replay_rows_.get() + replay_used_;
    for (const BindingSet::Item& b : items_) {
        copy_short(out, b.dest, size_t(b.length));
        out += b.length;
    }
    replay_used_ += replay_row_bytes_;
    ++replay_count_;
}

bool DataSet::can_read_ahead() const {
    if (read_ahead_ == 0 || replay_limit_ == 0 || rows_ == 0 || bindings_.empty() || !all_bindings_closed())
        return false;
    return read_ahead_ == 2 || std::thread::hardware_concurrency() >= 2;
}

bool DataSet::start_ahead() {
    all_items();
    replay_row_bytes_ = items_bytes_;
    ahead_version_ = bindings_version_;
    ahead_done_ = false;
    replay_state_ = Replay::Invalid;
    try {
        ahead_ = std::make_unique<ReadAhead>(*this, items_, items_bytes_, replay_limit_);
    } catch (const std::system_error&) {
        return false;  // no thread to be had: read here
    }
    return true;
}

void DataSet::stop_ahead() {
    if (current_) {
        current_.reset();
        replay_data_ = nullptr;
    }
    ahead_.reset();
    ahead_done_ = false;
}

// Moves on to the next group that the read-ahead decoded: 1, or 0 after the
// last. -1 when the group is too big to have been read ahead: the read-ahead
// is over and the reader holds the group's first row, as a pending group.
int DataSet::next_group_ahead() {
    // Leaving a group passes over its remaining rows: what ended its reading
    // is met on the way, as when reading here.
    if (current_ && current_->error) std::rethrow_exception(current_->error);
    if (current_) {
        ahead_->give_back(current_->rows);
        current_.reset();
    }
    replay_data_ = nullptr;
    if (ahead_done_) {
        in_group_ = false;
        return 0;
    }
    Decoded g = ahead_->take();
    if (!g.keyed && g.error) {
        std::exception_ptr error = g.error;
        stop_ahead();
        in_group_ = false;
        std::rethrow_exception(error);
    }
    if (g.too_big) {
            ahead_->give_back(g.rows);
        stop_ahead();
        reader_->seek(g.offset, g.line);
        read_row();
        in_group_ = false;
        pending_ = true;
        eof_ = false;
        return -1;
    }
    key_ = std::move(g.key);
    group_offset_ = g.offset;
    group_line_ = g.line;
    in_group_ = true;
    group_end_ = false;
    ++group_number_;
    ahead_done_ = g.last;
    replay_count_ = g.count;
    replay_pos_ = 0;
    current_ = std::make_unique<Decoded>(std::move(g));
    replay_data_ = current_->rows;
    rows_read_ += replay_count_;
    if (progress_ && rows_read_ >= progress_next_) show_progress(rows_read_, false);
    return 1;
}

// Ends a replay or the read-ahead in the middle of a group (the bindings
// changed): the reader is put on the row the caller is at, and reading goes
// on from there.
void DataSet::read_here() {
    const int64_t at = replay_pos_;
    const bool had_row = has_row_, ended = group_end_;
    stop_ahead();
    replaying_ = false;
    replay_state_ = Replay::Invalid;
    reader_->seek(group_offset_, group_line_);
    started_ = true;
    pending_ = eof_ = false;
    group_end_ = false;
    read_row();
    for (int64_t i = 1; i < at; ++i) read_row();
    deliver_first_ = at == 0;
    has_row_ = had_row && at > 0;
    if (ended) {
        has_row_ = false;
        while (next_row()) {
        }
    }
}

double DataSet::parse_field(int column, std::string_view field) const {
    return parse_field(*reader_, column, field);
}

double DataSet::parse_field(const CsvReader& r, int column, std::string_view field) const {
    double v;
    if (parse_number(field, v) == NumberKind::Invalid) {
        auto [line, col] = r.locate(size_t(column));
        throw DataError(path(), line, col,
                        "the value " + quoted(field) + " of numeric variable " +
                            vars_[size_t(column)].name + " is not a number (the file changed while it was read)");
    }
    return v;
}

void DataSet::set_key(const CsvReader& r, std::vector<KeyPart>& key) const {
    key.resize(by_.size());
    for (size_t k = 0; k < by_.size(); ++k) {
        int col = by_[k].number - 1;
        std::string_view f = r[size_t(col)];
        KeyPart& p = key[k];
        p.raw.assign(f);
        if (vars_[size_t(col)].type == VarType::Numeric)
            p.num = parse_field(r, col, f);
        else
            p.text.assign(strip_trailing(f));
    }
}

int DataSet::compare_row(const CsvReader& r, const std::vector<KeyPart>& key, size_t* where) const {
    for (size_t k = 0; k < by_.size(); ++k) {
        int col = by_[k].number - 1;
        std::string_view f = r[size_t(col)];
        const KeyPart& p = key[k];
        if (same_text(f, p.raw)) continue;
        int c;
        if (vars_[size_t(col)].type == VarType::Numeric) {
            c = compare_numbers(parse_field(r, col, f), p.num);
        } else {
            int r = strip_trailing(f).compare(p.text);
            c = (r > 0) - (r < 0);
        }
        if (c != 0) {
            *where = k;
            return by_[k].descending ? -c : c;
        }
    }
    return 0;
}

// The error of a row whose BY values go against the sort order.
DataError DataSet::unsorted(const CsvReader& r, const std::vector<KeyPart>& key, size_t where) const {
    std::vector<KeyPart> row;
    set_key(r, row);
    auto [line, column] = r.locate(size_t(by_[where].number - 1));
    return DataError(path(), line, column,
                     "data set " + name_ + " is not sorted by " + by_list_text() + ": " + key_text(row) +
                         " follows " + key_text(key));
}

std::string DataSet::key_text(const std::vector<KeyPart>& key) const {
    std::string out;
    for (size_t k = 0; k < by_.size() && k < key.size(); ++k) {
        const Variable& v = vars_[size_t(by_[k].number - 1)];
        if (k) out += ' ';
        out += v.name + "=" +
               (v.type == VarType::Numeric ? format_number(key[k].num) : key[k].text);
    }
    return out;
}

std::string DataSet::by_list_text() const {
    std::string out = "BY";
    for (const ByVar& b : by_) {
        out += b.descending ? " DESCENDING " : " ";
        out += vars_[size_t(b.number - 1)].name;
    }
    if (notsorted_) out += " NOTSORTED";
    return out;
}

std::vector<std::pair<std::string, std::string>> DataSet::by_values() const {
    std::vector<std::pair<std::string, std::string>> out;
    if (!in_group_) return out;
    for (size_t k = 0; k < by_.size() && k < key_.size(); ++k) {
        int number = by_[k].number;
        const Variable& v = vars_[size_t(number - 1)];
        std::string text = v.type == VarType::Numeric ? format_value(number, key_[k].num)
                                                      : format_value(number, key_[k].text);
        text.erase(strip_trailing(text).size());
        out.emplace_back(v.name, std::move(text));
    }
    return out;
}

std::string DataSet::by_line() const {
    std::string out;
    for (auto& [name, value] : by_values()) {
        if (!out.empty()) out += ' ';
        out += name + "=" + value;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Reference matching

int DataSet::match_by(const DataSet& study) {
    std::vector<ByVar> mine;
    for (const ByVar& b : study.by_) {
        const Variable& sv = study.variable(b.number);
        int k = find(sv.name);
        if (k == 0) continue;
        if (variable(k).type != sv.type)
            throw DataError(path(), 0, 0,
                            "BY variable " + sv.name + " is " +
                                (sv.type == VarType::Numeric ? "numeric" : "character") +
                                " in data set " + study.name_ + " but " +
                                (sv.type == VarType::Numeric ? "character" : "numeric") +
                                " in data set " + name_);
        mine.push_back({k, b.descending});
    }
    int result = mine.empty() ? 0 : mine.size() < study.by_.size() ? 1 : 2;
    if (result == 1) {
        set_by({}, false);
    } else {
        set_by(std::move(mine), study.notsorted_);
    }
    matched_ = &study;
    matched_by_ = study.by_;
    matched_notsorted_ = study.notsorted_;
    matched_result_ = result;
    return result;
}

int DataSet::compare_keys(const DataSet& study) const {
    for (size_t k = 0; k < by_.size(); ++k) {
        const KeyPart& a = key_[k];
        const KeyPart& b = study.key_[k];
        int c;
        if (vars_[size_t(by_[k].number - 1)].type == VarType::Numeric) {
            c = compare_numbers(a.num, b.num);
        } else {
            int r = a.text.compare(b.text);
            c = (r > 0) - (r < 0);
        }
        if (c != 0) return by_[k].descending ? -c : c;
    }
    return 0;
}

int DataSet::sync(const DataSet& study) {
    auto same_by = [&] {
        if (matched_by_.size() != study.by_.size() || matched_notsorted_ != study.notsorted_) return false;
        for (size_t k = 0; k < matched_by_.size(); ++k)
            if (matched_by_[k].number != study.by_[k].number ||
                matched_by_[k].descending != study.by_[k].descending)
                return false;
        return true;
    };
    if (matched_ != &study || !same_by()) match_by(study);
    if (matched_result_ == 1)
        throw DataError(path(), 0, 0,
                        "data set " + name_ + " has some of the BY variables of data set " +
                            study.name_ + " but not all");
    if (by_.empty()) {  // the whole data set serves every group
        if (in_group_) {
            rewind_group();
        } else {
            restart();
            next_group();
        }
        return 0;
    }
    if (!study.in_group_ || study.key_.size() != by_.size()) return 1;
    if (in_group_ && compare_keys(study) == 0) {
        rewind_group();
        return 0;
    }
    // Forward from here (the usual case: both sorted alike), then once more
    // from the start.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) restart();
        while (next_group() > 0) {
            int c = compare_keys(study);
            if (c == 0) return 0;
            if (c > 0 && !notsorted_) break;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Values and bindings

int BindingSet::bind(int number, void* destination, int length, int mode) {
    if (closed_) return 4;
    if (int(items_.size()) >= capacity_) return 3;
    if (number < 1 || number > ds_->variable_count()) return 1;
    if (mode != kBindNumeric && mode != kBindFormatted && mode != kBindRaw) return 2;
    if (length < 0 || (mode == kBindNumeric && length != 8) || !destination) return 5;
    if (mode == kBindNumeric && ds_->variable(number).type != VarType::Numeric) return 6;
    const Variable& v = ds_->variable(number);

    Fill fill = mode == kBindNumeric ? Fill::Number
                : v.type == VarType::Character && (mode == kBindRaw || !v.has_format)
                    // A character value's default format is the value itself.
                    ? Fill::Text
                : mode == kBindRaw ? Fill::Trimmed
                                   : Fill::Formatted;
    items_.push_back({number - 1, static_cast<char*>(destination), length, mode, fill});
    ++ds_->bindings_version_;
    return 0;
}

BindingSet& DataSet::open_binding(int count) {
    ++bindings_version_;
    bindings_.push_back(std::unique_ptr<BindingSet>(new BindingSet(this, count)));
    return *bindings_.back();
}

std::string DataSet::format_value(int number, double value) const {
    const Variable& v = variable(number);
    if (v.has_format)
        if (const std::string* label = v.format.find(value)) return *label;
    return format_number(value, v.format_width);
}

std::string DataSet::format_value(int number, std::string_view text) const {
    const Variable& v = variable(number);
    if (v.type == VarType::Numeric) {
        double x;
        if (parse_number(text, x) != NumberKind::Invalid) return format_value(number, x);
    }
    if (v.has_format)
        if (const std::string* label = v.format.find(text)) return *label;
    return std::string(strip_trailing(text));
}

namespace {

// FNV-1a over the text (the values of class variables are short).
inline size_t slot_of(std::string_view s, size_t slots) {
    uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ uint8_t(c)) * 16777619u;
    return (h ^ (h >> 16)) % slots;
}

}  // namespace

inline const std::string& DataSet::cached_format(const CsvReader& r, int column, std::string_view field) {
    Cache& cache = cache_[size_t(column)];
    if (cache.empty()) [[unlikely]] cache.resize(kCacheSlots);
    CacheSlot& slot = cache[slot_of(field, kCacheSlots)];
    if (slot.used && same_text(slot.raw, field)) [[likely]] return slot.text;
    return fill_slot(r, slot, column, field);
}

// A cache miss: formats the value into the slot.
const std::string& DataSet::fill_slot(const CsvReader& r, CacheSlot& slot, int column, std::string_view field) {
    const Variable& v = vars_[size_t(column)];
    slot.text = v.type == VarType::Numeric ? format_value(column + 1, parse_field(r, column, field))
                                           : format_value(column + 1, field);
    slot.raw.assign(field);
    slot.used = true;
    return slot.text;
}

void DataSet::gather_items() {
    items_.clear();
    items_bytes_ = 0;
    for (const auto& set : bindings_) items_.insert(items_.end(), set->items_.begin(), set->items_.end());
    for (const BindingSet::Item& b : items_) items_bytes_ += size_t(b.length);
    items_version_ = bindings_version_;
}

// Fills every binding from the reader's current record: into its
// destination, or with kPacked into `out`, one value after the other.
template <bool kPacked>
void DataSet::fill_row(const CsvReader& r, const std::vector<BindingSet::Item>& items, char* out) {
    const std::string_view* fields = r.fields().data();
    const bool padded = r.fields_padded();
    using Fill = BindingSet::Fill;
    for (const BindingSet::Item& b : items) {
        std::string_view f = fields[b.column];
        char* dest = b.dest;
        if constexpr (kPacked) {
            dest = out;
            out += b.length;
        }
        switch (b.fill) {
        case Fill::Number: {
            double x;
            if (!(padded ? parse_simple_number_padded(f, x) : parse_simple_number(f, x)))
                x = parse_field(r, b.column, f);
            std::memcpy(dest, &x, sizeof x);
            break;
        }
        case Fill::Text:
            put_padded_short(dest, b.length, f);
            break;
        case Fill::Trimmed:
            put_padded_short(dest, b.length, trim(f));
            break;
        case Fill::Formatted: {
            const Variable& v = vars_[size_t(b.column)];
            const std::string& text = cached_format(r, b.column, f);
            if (int(text.size()) > b.length && v.type == VarType::Numeric &&
                !(v.has_format && v.format.find(parse_field(r, b.column, f)))) {
                put_padded(dest, b.length, format_number(parse_field(r, b.column, f), b.length));
            } else {
                put_padded_short(dest, b.length, text);
            }
            break;
        }
        }
    }
}

void DataSet::fetch() {
    if (!has_row_) return;
    if ((current_ && ahead_version_ != bindings_version_) ||
        (replaying_ && replay_version_ != bindings_version_))
        read_here();  // the bindings changed since the rows were decoded
    const std::vector<BindingSet::Item>& items = all_items();
    if (replaying_ || current_) {
        const char* in = replay_data_ + size_t(replay_pos_ - 1) * replay_row_bytes_;
        for (const BindingSet::Item& b : items) {
            copy_short(b.dest, in, size_t(b.length));
            in += b.length;
        }
        return;
    }
    fill_row<false>(*reader_, items, nullptr);
    if (replay_state_ == Replay::Recording && !row_fetched_) record_row();
    row_fetched_ = true;
}

long DataSet::row_line() const {
    if (!has_row_) return 0;
    if (!replaying()) return reader_->line();
    // The replayed row is the replay_pos_-th record of the group.
    CsvReader r(path(), reader_->delimiter());
    r.seek(group_offset_, group_line_);
    for (int64_t i = 0; i < replay_pos_; ++i)
        if (!r.next()) return 0;
    return r.line();
}

double DataSet::number(int number) const {
    if (replaying()) throw std::logic_error("a replayed row has no field values to read");
    if (!has_row_ || variable(number).type != VarType::Numeric) return kMissing;
    return parse_field(number - 1, (*reader_)[size_t(number - 1)]);
}

std::string_view DataSet::raw(int number) const {
    if (replaying()) throw std::logic_error("a replayed row has no field values to read");
    if (!has_row_) return {};
    variable(number);
    return (*reader_)[size_t(number - 1)];
}

std::string DataSet::formatted(int number) const {
    if (!has_row_) return {};
    return format_value(number, raw(number));
}

// Writes "NAME: N rows read" over itself on standard error; `final` clears
// the line if anything was shown.
void DataSet::show_progress(int64_t rows, bool final) {
    if (final) {
        if (!progress_shown_) return;
        std::fprintf(stderr, "\r\033[K");
        progress_shown_ = false;
        return;
    } else {
        std::fprintf(stderr, "\r%s: %lld rows read", name_.c_str(), static_cast<long long>(rows));
        progress_shown_ = true;
    }
    progress_next_ = rows + kProgressStep;
    std::fflush(stderr);
}

}  // namespace kiv::data
