// DataSet: one CSV or TSV data set, read as a stream of BY groups and rows.
//
// Opening scans the file once (streaming, in parts on threads for a big
// file) to learn each variable's type and length; reading then walks the rows
// again, group by group. Values reach the caller through bindings
// (destination addresses filled by fetch()) or the row accessors. A BY group
// is rewound by seeking back to its first row, or, with the group cache on,
// by replaying the bound values kept from its first reading (a bounded amount
// per group; a bigger group is read again). With the cache on, the next
// groups can also be read ahead on a thread.
//
//   auto ds = DataSet::open("deaths.csv", "WORK.DEATHS");
//   ds->set_by({{ds->find("sex"), false}}, false);
//   BindingSet& b = ds->open_binding(1);
//   b.bind(ds->find("deaths"), &deaths, 8, kBindNumeric);
//   b.close();
//   while (ds->next_group() > 0)
//       while (ds->next_row()) { ds->fetch(); ... }
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "abi/records.h"     // kBindNumeric, kBindFormatted, kBindRaw
#include "kiv/data/csv_reader.h"
#include "kiv/data/error.h"
#include "kiv/data/schema.h"
#include "kiv/data/values.h"

namespace kiv::data {

struct Variable {
    std::string name;        // as in the header line
    std::string label;       // from the schema; empty when none
    VarType type = VarType::Numeric;
    int length = 0;          // character: bytes of the longest value (at least 1); numeric: 0
    bool has_format = false; // the schema attaches a value format
    int format_width = 0;    // width of the formatted value (format's, else 16 or length)
    ValueFormat format;      // value labels when has_format
    // For a character variable whose values would otherwise all read as
    // numbers: the first line, and its value, that is not a number.
    long text_line = 0;
    std::string text_value;
};

// The name given to a first column whose header is empty (the row names of
// a file written by R's write.csv).
inline constexpr char kRowNamesColumn[] = "rownames";

// A BY variable: its number (1-based) and direction.
struct ByVar {
    int number = 0;
    bool descending = false;
};

class DataSet;

// A set of bindings of one data set, opened for a given number of bindings
// and closed when all are made. fetch() fills every binding of every set.
class BindingSet {
public:
    // Adds a binding. 0 on success, otherwise: 1 no such variable, 2 unknown
    // mode, 3 more bindings than the set was opened for, 4 the set is
    // already closed, 5 a negative length or a numeric length other than 8,
    // 6 a character variable bound as a number (its values would be lost).
    int bind(int number, void* destination, int length, int mode);
    void close() { closed_ = true; }
    bool closed() const { return closed_; }
    size_t size() const { return items_.size(); }
    const DataSet* owner() const { return ds_; }

private:
    friend class DataSet;
    // How fetch() fills a binding, decided when it is made.
    enum class Fill : uint8_t {
        Number,     // the value as a double
        Text,       // the field as it is, padded (character values without a format)
        Trimmed,    // the field without surrounding blanks, padded (raw numeric values)
        Formatted,  // through the variable's format (numeric values; value labels)
    };
    struct Item {
        int column;
        char* dest;
        int length;
        int mode;
        Fill fill;
    };
    BindingSet(DataSet* ds, int capacity) : ds_(ds), capacity_(capacity) {}
    DataSet* ds_;
    int capacity_;
    bool closed_ = false;
    std::vector<Item> items_;
};

class DataSet {
public:
    // Opens the file (comma-separated, or tab-separated for a ".tsv" name),
    // reads the schema sidecar beside it when there is one, and scans all rows
    // once. `display_name` names the data set in messages ("WORK.DEATHS").
    // Throws DataError for a missing file and for bad data.
    static std::unique_ptr<DataSet> open(const std::string& path, std::string display_name);
    ~DataSet();

    const std::string& name() const { return name_; }
    const std::string& path() const { return reader_->path(); }
    int64_t row_count() const { return rows_; }
    // What opening found worth a warning, each naming the file and, where it
    // applies, line and column: no rows after the header line, whole numbers
    // above 2^53 (a double cannot hold them exactly).
    const std::vector<std::string>& warnings() const { return warnings_; }

    // Variables, numbered from 1 in file order.
    int variable_count() const { return int(vars_.size()); }
    const Variable& variable(int number) const { return vars_.at(size_t(number - 1)); }
    // The number of a variable (names are case-insensitive, trailing blanks
    // ignored); 0 when there is none.
    int find(std::string_view name) const;
    // Fills a variable descriptor; false for a bad number.
    bool describe(int number, KivVarDesc* out) const;

    // BY groups. Without BY variables the whole data set is one group. With
    // `notsorted`, every run of equal BY values is a group and the order is
    // not checked. Resets reading to the start.
    void set_by(std::vector<ByVar> by, bool notsorted);
    const std::vector<ByVar>& by() const { return by_; }
    bool notsorted() const { return notsorted_; }

    // Positions on the next BY group: 1 when one is positioned, 0 after the
    // last. Unread rows of the current group are skipped (and checked).
    int next_group();
    // The next row of the current group; false at the group's end. Throws
    // DataError when the BY values go against the sort order.
    bool next_row();
    // Back to the current group's first row.
    void rewind_group();
    // Back to the start of the data set (before the first group).
    void restart();
    // 1-based number of the current group (0 before the first).
    int64_t group_number() const { return group_number_; }

    // The current group's BY values as "name=value" texts (formatted, without
    // trailing blanks), and joined by blanks: "sex=F year=2019".
    std::vector<std::pair<std::string, std::string>> by_values() const;
    std::string by_line() const;

    // Reference matching. match_by looks up this data set's variables by the
    // names of `study`'s BY variables: none found gives 0 (every group of the
    // study is served by the whole of this data set), some but not all 1, all
    // 2 (this data set then takes them as its own BY variables, with the same
    // directions). A BY variable whose type differs between the two is an
    // error. sync positions this data set on the group whose BY values equal
    // the study's current group: 0 when positioned, 1 when there is none.
    int match_by(const DataSet& study);
    int sync(const DataSet& study);

    // Bindings.
    BindingSet& open_binding(int count);
    // Writes the current row's values into every binding.
    void fetch();
    // Whether a row is current (after next_row returned true).
    bool has_row() const { return has_row_; }

    // The current row's value of a variable: as a number (missing for a
    // character variable), as raw text, and formatted (not padded).
    double number(int number) const;
    std::string_view raw(int number) const;
    std::string formatted(int number) const;
    // Line of the current row in the file.
    long line() const { return reader_->line(); }
    // Line of the current row, also while it is replayed (then found by
    // reading the group's rows again up to it); 0 when no row is current.
    long row_line() const;

    // Formatting of single values by a variable's format, not padded.
    std::string format_value(int number, double value) const;
    std::string format_value(int number, std::string_view text) const;

    // Keeps the bound values of a BY group's rows while the group is read for
    // the first time, up to `bytes` of memory, so that reading the group
    // again after rewind_group() replays them instead of parsing the file
    // again. 0 (the default) turns this off. Resets reading to the start
    // (before the first group). A replayed row reaches the caller through
    // fetch() only: the row accessors (number, raw, formatted, line) must not
    // be used on it.
    void set_group_cache(size_t bytes);
    // Whether rows are being replayed from the group cache now.
    bool replaying() const { return replaying_ || current_ != nullptr; }

    // Reading ahead: with the group cache on and every binding made, a
    // thread reads and decodes the next BY groups (each up to the cache's
    // limit) while the caller works on the current one, and every reading of
    // a group is a replay. A group too big for the cache, and everything
    // after it, is read here as without it. 0 never, 1 when there are two
    // processors or more (the default), 2 always. For data sets opened later.
    static void set_read_ahead(int mode);

    // Shows the rows read on standard error while reading when enabled; the
    // default for data sets opened later is set_progress_default's.
    void set_progress(bool on) { progress_ = on; }
    static void set_progress_default(bool on);

    // The opening scan of a big file runs in parts on several threads:
    // `max_parts` (0: one per processor, at most 8), each at least
    // `min_part_bytes` (default 4 MiB). For data sets opened later.
    static void set_parallel_scan(size_t min_part_bytes, unsigned max_parts);

    // The most variables a data set opened later may have (the host option
    // MAXCOLUMNS); a header line naming more is an error.
    static void set_column_limit(size_t columns);

    // The longest character value the output system can show: a variable
    // the procedure binds may not have longer values.
    static constexpr int kMaxValueBytes = 32767;

private:
    friend class BindingSet;
    struct KeyPart {
        std::string raw;   // the field as read
        double num = 0;    // numeric variables
        std::string text;  // character variables, without trailing blanks
    };
    // Formatted texts of a variable's recent values: a direct-mapped table
    // indexed by a hash of the raw text, so a class variable's few values are
    // formatted once and memory does not grow with the rows.
    static constexpr size_t kCacheSlots = 64;
    struct CacheSlot {
        std::string raw;
        std::string text;
        bool used = false;
    };
    using Cache = std::vector<CacheSlot>;

    DataSet() = default;
    void scan(const Schema* schema, const std::string& schema_path);
    // What the scan learns: per variable whether every value so far reads as
    // a number, whether the schema declares it numeric, its longest value.
    struct ScanCounts {
        std::vector<uint8_t> maybe_numeric, must_be_numeric;
        std::vector<size_t> longest;
        std::vector<long> text_line;            // first line that is not a number
        std::vector<std::string> text_value;    // and its value
        int64_t rows = 0;
        // Per variable, the first whole number too big to be held exactly
        // (line 0: none); its line counted from the part's start.
        struct Inexact {
            long line = 0, column = 0;
            std::string text;
        };
        std::vector<Inexact> inexact;
    };
    void scan_rows(ScanCounts& counts);
    uint64_t scan_part(CsvReader& r, uint64_t end, ScanCounts& c, bool progress);
    [[noreturn]] static void field_count_error(const CsvReader& r, size_t n);
    bool read_row();
    [[noreturn]] void field_count_error() const;
    double parse_field(int column, std::string_view field) const;
    double parse_field(const CsvReader& r, int column, std::string_view field) const;
    void set_key(const CsvReader& r, std::vector<KeyPart>& key) const;
    // Compares r's current record with a group's key, BY variable by
    // variable; the first difference, signed for the sort direction, and its
    // position.
    int compare_row(const CsvReader& r, const std::vector<KeyPart>& key, size_t* where) const;
    DataError unsorted(const CsvReader& r, const std::vector<KeyPart>& key, size_t where) const;
    template <bool kPacked>
    void fill_row(const CsvReader& r, const std::vector<BindingSet::Item>& items, char* out);
    std::string key_text(const std::vector<KeyPart>& key) const;
    const std::string& cached_format(const CsvReader& r, int column, std::string_view field);
    [[gnu::noinline]] const std::string& fill_slot(const CsvReader& r, CacheSlot& slot, int column,
                                                   std::string_view field);
    int compare_keys(const DataSet& study) const;
    std::string by_list_text() const;
    void show_progress(int64_t rows, bool final);

    // Reading ahead (see set_read_ahead).
    struct Decoded;
    class ReadAhead;
    bool can_read_ahead() const;
    bool start_ahead();  // false when no thread could be started
    void stop_ahead();
    int next_group_ahead();
    void read_here();

    std::string name_;
    std::unique_ptr<CsvReader> reader_;
    std::vector<Variable> vars_;
    // Variable numbers by lower-cased name, for find().
    std::unordered_map<std::string, int> numbers_;
    int64_t rows_ = 0;
    std::vector<std::string> warnings_;
    uint64_t data_offset_ = 0;  // first row after the header
    long data_line_ = 2;

    std::vector<ByVar> by_;
    bool notsorted_ = false;

    // Reading state.
    bool started_ = false;      // next_group has been called
    bool in_group_ = false;     // a group is positioned
    bool group_end_ = false;    // the current group has no more rows
    bool deliver_first_ = false;// the reader holds the group's first row, not yet delivered
    bool pending_ = false;      // the reader holds the next group's first row
    bool eof_ = false;
    uint64_t group_offset_ = 0;
    long group_line_ = 0;
    int64_t group_number_ = 0;
    std::vector<KeyPart> key_;      // current group

    std::vector<std::unique_ptr<BindingSet>> bindings_;
    uint64_t bindings_version_ = 0;  // counts changes to the bindings
    // Every binding of every set, in order, as fetch() fills them.
    const std::vector<BindingSet::Item>& all_items() {
        if (items_version_ != bindings_version_) gather_items();
        return items_;
    }
    void gather_items();
    std::vector<BindingSet::Item> items_;
    size_t items_bytes_ = 0;  // their lengths added: one packed row
    uint64_t items_version_ = ~uint64_t(0);

    // The group cache: every bound value of each row of the current group,
    // packed in binding order, row after row.
    enum class Replay { Off, Recording, Complete, Invalid };
    void start_recording();
    void record_row();
    bool all_bindings_closed() const;
    size_t replay_limit_ = 0;
    Replay replay_state_ = Replay::Off;
    std::unique_ptr<char[]> replay_rows_;
    size_t replay_used_ = 0;
    size_t replay_row_bytes_ = 0;
    uint64_t replay_version_ = 0;    // bindings_version_ when recorded
    int64_t replay_count_ = 0;       // rows recorded
    bool replaying_ = false;
    bool row_fetched_ = false;       // the delivered row has been fetched
    bool replay_pending_ = false;    // reader state at the group's end
    bool replay_eof_ = false;
    const char* replay_data_ = nullptr;  // the rows being replayed

    int read_ahead_ = 1;
    std::unique_ptr<ReadAhead> ahead_;
    std::unique_ptr<Decoded> current_;  // the group the read-ahead delivers now
    uint64_t ahead_version_ = 0;        // bindings_version_ when it started
    bool ahead_done_ = false;           // it delivered the last group
    std::vector<Cache> cache_;
    const DataSet* matched_ = nullptr;  // the study that match_by was last run for
    std::vector<ByVar> matched_by_;     // and its BY variables then
    bool matched_notsorted_ = false;
    int matched_result_ = 0;

    bool progress_ = false;
    int64_t rows_read_ = 0;
    int64_t progress_next_ = int64_t(1) << 20;
    bool progress_shown_ = false;

    // Written for every row: on cache lines of their own, away from what the
    // read-ahead thread reads meanwhile.
    alignas(64) int64_t replay_pos_ = 0;  // rows delivered while replaying
    bool has_row_ = false;
    char row_state_padding_[64 - sizeof(int64_t) - sizeof(bool)];
};

}  // namespace kiv::data
