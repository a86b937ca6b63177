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
#include "kiv/data/bindings.h"
#include "kiv/data/error.h"
#include "kiv/data/group_key.h"
#include "kiv/data/group_rows.h"
#include "kiv/data/progress.h"
#include "kiv/data/row_source.h"
#include "kiv/data/schema.h"
#include "kiv/data/spill.h"
#include "kiv/data/values.h"
#include "kiv/data/variable.h"

namespace kiv::data {

class ReadAhead;
struct DecodedGroup;
class GroupSpill;

class DataSet {
public:
    // Opens the file (comma-separated, or tab-separated for a ".tsv" name),
    // reads the schema sidecar beside it when there is one, and scans all rows
    // once. `display_name` names the data set in messages ("WORK.DEATHS").
    // Throws DataError for a missing file and for bad data.
    static std::unique_ptr<DataSet> open(const std::string& path, std::string display_name);
    // A data set of the records `rows` delivers from its position on (no
    // header line: `names` names the variables, in field order), learned by
    // one scan of the records as open() learns a file's. `declared` holds
    // what a schema says of each variable (null: nothing); when no row is
    // read, `if_empty` (if given) sets the types. `schema_path` names the
    // schema in messages.
    static std::unique_ptr<DataSet> open_rows(std::unique_ptr<RowSource> rows, std::string display_name,
                                              const std::vector<std::string>& names,
                                              const std::vector<const SchemaVariable*>& declared,
                                              const std::string& schema_path,
                                              const std::vector<VarType>* if_empty = nullptr);
    ~DataSet();

    // A new cursor on this data set's records, on its first row.
    std::unique_ptr<RowSource> rows() const;

    const std::string& name() const { return name_; }
    const std::string& path() const { return file_.source().path(); }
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
    const std::vector<ByVar>& by() const { return order_.by(); }
    bool notsorted() const { return order_.notsorted(); }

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
    bool has_row() const { return rows_from_->has_row(); }

    // The current row's value of a variable: as a number (missing for a
    // character variable), as raw text, and formatted (not padded).
    double number(int number) const;
    std::string_view raw(int number) const;
    std::string formatted(int number) const;
    // Line of the current row in the file.
    long line() const { return file_.source().line(); }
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
    // With the group cache on, a group too big for it is kept, for its
    // second reading, in a file in `folder` (removed from the folder as soon
    // as it is made, so nothing is left behind however the run ends; its
    // space is freed at the next group). Empty (the default): such a group
    // is read from the file again.
    // With the read-ahead, a group it hands over in pieces is kept in a
    // spill in `folder` while it is read, and read back from it when
    // rewound (see spill.h).
    void set_spill_folder(std::string folder) {
        spill_folder_ = folder;
        cache_.set_spill_folder(std::move(folder));
    }
    // Whether rows are being replayed from the group cache now.
    bool replaying() const { return rows_from_ != &file_; }

    // Reading ahead: with the group cache on and every binding made, a
    // thread reads and decodes the next BY groups while the caller works on
    // the current one, and every reading of a group is a replay. A group
    // bigger than the cache's limit is handed over in pieces of bounded size
    // (memory stays flat in rows) and, when rewound, read ahead again from
    // its first row. A single row too big for the cache, and everything
    // after it, is read here as without it. 0 never, 1 when there are two
    // processors or more (the default), 2 always. For data sets opened later.
    static void set_read_ahead(int mode);

    // Shows the rows read on standard error while reading when enabled; the
    // default for data sets opened later is set_progress_default's.
    void set_progress(bool on) { progress_.on = on; }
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
    DataSet();
    void read_header();
    void learn(const std::vector<const SchemaVariable*>& declared, const std::string& schema_path,
               const std::vector<VarType>* if_empty);
    const std::vector<BindingItem>& all_items() {
        if (items_version_ != bindings_version_) gather_items();
        return items_;
    }
    void gather_items();
    bool all_bindings_closed() const;
    void start_recording();
    // Reading ahead (see set_read_ahead).
    bool can_read_ahead() const;
    bool start_ahead();  // false when no thread could be started
    void stop_ahead();
    int next_group_ahead();
    bool restart_ahead();
    void take_first_piece(DecodedGroup&& g);
    void next_piece();
    void spill_piece();
    void replay_spill();
    char* spill_buffer();
    size_t spill_buffer_bytes() const;
    void read_here();

    std::string name_;
    std::vector<Variable> vars_;
    // Variable numbers by lower-cased name, for find().
    std::unordered_map<std::string, int> numbers_;
    int64_t rows_ = 0;
    std::vector<std::string> warnings_;
    RowSource::Position data_start_;  // the first row after the header
    Progress progress_;

    ByOrder order_{vars_, name_};
    RowDecoder decoder_{vars_};
    std::vector<std::unique_ptr<BindingSet>> bindings_;
    uint64_t bindings_version_ = 0;  // counts changes to the bindings
    // Every binding of every set, in order, as fetch() fills them.
    std::vector<BindingItem> items_;
    size_t items_bytes_ = 0;  // their lengths added: one packed row
    uint64_t items_version_ = ~uint64_t(0);

    // Reading state. The current group's rows come from `rows_from_`: the
    // records (file_), or decoded values (packed_: a replay of the group
    // cache, or a group the read-ahead decoded, current_).
    ReplayCache cache_{bindings_version_};
    FileRows file_{order_, decoder_, progress_};
    GroupRows* rows_from_ = &file_;
    bool started_ = false;      // next_group has been called
    bool in_group_ = false;     // a group is positioned
    int64_t group_number_ = 0;
    GroupKey key_;              // the current group's BY values
    RowSource::Position group_at_;  // and its first row

    int read_ahead_ = 1;
    std::unique_ptr<ReadAhead> ahead_;
    std::unique_ptr<DecodedGroup> current_;  // the group the read-ahead delivers now
    uint64_t ahead_version_ = 0;             // bindings_version_ when it started
    bool ahead_done_ = false;                // it delivered the last group
    bool ahead_end_ = false;                 // the current decoded group has no more rows
    int64_t piece_first_ = 0;                // rows of the current group in the pieces before current_'s
    std::string spill_folder_;
    std::shared_ptr<GroupSpill> spilling_;     // the current group's spill, while it is made
    std::shared_ptr<const GroupSpill> spill_;  // the current group, complete in a spill
    std::unique_ptr<char[]> spill_buffer_;     // for reading it back
    SpillView piece_view_;                     // a piece the read-ahead wrote to a spill, seen in place

    const DataSet* matched_ = nullptr;  // the study that match_by was last run for
    std::vector<ByVar> matched_by_;     // and its BY variables then
    bool matched_notsorted_ = false;
    int matched_result_ = 0;

    alignas(64) PackedRows packed_;
};

}  // namespace kiv::data
