// DataSet: opening (header, schema, the scan's findings), variable lookup,
// and reading BY groups: which way of delivering a group's rows is used
// (the records, a replay of the group cache, the read-ahead) is chosen here.
#include "kiv/data/dataset.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "abi/missing.h"
#include "kiv/data/read_ahead.h"
#include "kiv/data/spill.h"
#include "kiv/data/scan.h"
#include "kiv/text.h"

namespace kiv::data {

namespace {

bool progress_default = false;
ScanPlan scan_plan;
int read_ahead_default = 1;
size_t column_limit = 32767;

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void DataSet::set_progress_default(bool on) { progress_default = on; }

void DataSet::set_read_ahead(int mode) { read_ahead_default = mode; }

void DataSet::set_column_limit(size_t columns) { column_limit = std::max<size_t>(columns, 1); }

void DataSet::set_parallel_scan(size_t min_part_bytes, unsigned max_parts) {
    scan_plan.min_part_bytes = std::max<size_t>(min_part_bytes, 1);
    scan_plan.max_parts = std::max(max_parts, 1u);
}

DataSet::DataSet() = default;

DataSet::~DataSet() { stop_ahead(); }

std::unique_ptr<DataSet> DataSet::open(const std::string& path, std::string display_name) {
    if (!file_exists(path))
        throw DataError(path, 0, 0, "the file of data set " + display_name + " does not exist");
    std::unique_ptr<DataSet> ds(new DataSet);
    ds->name_ = std::move(display_name);
    ds->progress_.on = progress_default;
    ds->progress_.set_name(ds->name_);
    ds->read_ahead_ = read_ahead_default;
    ds->file_.set_source(std::make_unique<CsvRows>(path, ends_with_ci(path, ".tsv") ? '\t' : ','), 0);
    ds->read_header();
    const std::string schema_path = schema_path_for(path);
    std::vector<const SchemaVariable*> declared(ds->vars_.size(), nullptr);
    Schema schema;
    if (file_exists(schema_path)) {
        schema = read_schema(schema_path);
        for (const auto& [key, sv] : schema.variables) {
            int k = ds->find(sv.name);
            if (k == 0)
                throw DataError(schema_path, 0, 0,
                                "the schema describes variable " + sv.name + ", which data set " + ds->name_ +
                                    " does not have");
            declared[size_t(k - 1)] = &sv;
        }
    }
    ds->learn(declared, schema_path, nullptr);
    return ds;
}

std::unique_ptr<DataSet> DataSet::open_rows(std::unique_ptr<RowSource> rows, std::string display_name,
                                            const std::vector<std::string>& names,
                                            const std::vector<const SchemaVariable*>& declared,
                                            const std::string& schema_path, const std::vector<VarType>* if_empty) {
    std::unique_ptr<DataSet> ds(new DataSet);
    ds->name_ = std::move(display_name);
    ds->progress_.on = progress_default;
    ds->progress_.set_name(ds->name_);
    ds->read_ahead_ = read_ahead_default;
    ds->data_start_ = rows->next_position();
    ds->file_.set_source(std::move(rows), names.size());
    for (const std::string& name : names) {
        ds->numbers_.emplace(lower(strip_trailing(name)), int(ds->vars_.size() + 1));
        Variable v;
        v.name = name;
        ds->vars_.push_back(std::move(v));
    }
    ds->learn(declared, schema_path, if_empty);
    return ds;
}

std::unique_ptr<RowSource> DataSet::rows() const {
    std::unique_ptr<RowSource> r = file_.source().another();
    r->seek(data_start_);
    return r;
}

// The header line: the variables' names.
void DataSet::read_header() {
    RowSource& r = file_.source();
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
        // Data-frame CSV writers head their column of row names with "": that column is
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
    data_start_ = r.next_position();
    file_.set_columns(vars_.size());
}

// Reads every row once: the variables' types, lengths and the number of
// rows; then applies the schema and rewinds.
void DataSet::learn(const std::vector<const SchemaVariable*>& declared, const std::string& schema_path,
                    const std::vector<VarType>* if_empty) {
    RowSource& r = file_.source();
    const std::string& file = r.path();
    const size_t n = vars_.size();
    TypeEvidence counts(n);
    for (size_t i = 0; i < n; ++i) {
        if (declared[i] && declared[i]->type == VarType::Character) counts.maybe_numeric[i] = 0;
        if (declared[i] && declared[i]->type == VarType::Numeric) counts.must_be_numeric[i] = 1;
    }
    scan_records(r, data_start_, vars_, counts, scan_plan, progress_.on ? &progress_ : nullptr);
    progress_.done();
    progress_.reset();
    std::vector<uint8_t>& maybe_numeric = counts.maybe_numeric;
    std::vector<size_t>& longest = counts.longest;
    rows_ = counts.rows;
    if (rows_ == 0 && if_empty)
        for (size_t i = 0; i < n; ++i) maybe_numeric[i] = (*if_empty)[i] == VarType::Numeric;
    if (rows_ == 0)
        warnings_.push_back(DataError(file, data_start_.line - 1, 0,
                                      "data set " + name_ + " has no rows: the file holds only its header line")
                                .what());
    for (size_t i = 0; i < n; ++i) {
        const TypeEvidence::Inexact& x = counts.inexact[i];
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
    decoder_.reset();
    restart();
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
// BY groups and rows

void DataSet::set_by(std::vector<ByVar> by, bool notsorted) {
    stop_ahead();  // it reads the BY variables
    for (const ByVar& b : by)
        if (b.number < 1 || b.number > variable_count())
            throw DataError(path(), 0, 0, "BY variable number " + std::to_string(b.number) +
                                              " is not a variable of data set " + name_);
    order_.set(std::move(by), notsorted);
    matched_ = nullptr;
    restart();
}

void DataSet::restart() {
    stop_ahead();
    spill_.reset();
    spilling_.reset();
    file_.restart(data_start_);
    rows_from_ = &file_;
    packed_.rewind();
    started_ = in_group_ = false;
    cache_.invalidate();
    group_number_ = 0;
    key_.clear();
}

int DataSet::next_group() {
    packed_.end_row();
    file_.clear_row();
    if (!started_ && can_read_ahead() && start_ahead()) started_ = true;
    if (ahead_) {
        const int r = next_group_ahead();
        if (r >= 0) return r;
        // A group too big to read ahead: the source holds its first row.
    } else if (!started_) {
        started_ = true;
        if (!file_.read_first()) {
            if (order_.by().empty()) {  // an empty data set is one empty group
                in_group_ = true;
                file_.set_empty_group();
                group_at_ = data_start_;
                group_number_ = 1;
                return 1;
            }
            return 0;
        }
    } else if (in_group_) {
        while (next_row()) {
        }
    }
    rows_from_ = &file_;
    if (!file_.take_group(key_, group_at_)) {
        in_group_ = false;
        return 0;
    }
    in_group_ = true;
    ++group_number_;
    start_recording();
    return 1;
}

bool DataSet::next_row() {
    if (!in_group_) {
        packed_.end_row();
        file_.end_row();
        return false;
    }
    if (rows_from_ == &file_) return file_.next();
    if (current_) {
        if (ahead_end_) return false;
        for (;;) {
            if (packed_.next()) return true;
            if (current_->error) std::rethrow_exception(current_->error);
            if (!current_->more) break;
            next_piece();
        }
        ahead_end_ = true;
        return false;
    }
    if (packed_.next()) return true;
    // The end of the replayed group: the source is where the first reading
    // left it, on the next group's first row or at the end.
    rows_from_ = &file_;
    file_.after_replay(cache_.next_group());
    return false;
}

void DataSet::rewind_group() {
    if (!in_group_) return;
    if (current_) {
        if (ahead_version_ == bindings_version_) {
            if (piece_first_ == 0 && !current_->more) {  // the whole group is in memory
                packed_.rewind();
                ahead_end_ = false;
                return;
            }
            // The last piece completes the group's spill.
            if (!spill_ && spilling_ && !current_->more) spill_piece();
            if (spill_) {  // a group read ahead in pieces, and spilled
                replay_spill();
                return;
            }
            if (restart_ahead()) return;  // a group read ahead in pieces: read ahead again
        } else {
            read_here();  // the bindings changed: read here from now on
        }
    }
    if (cache_.complete_for(bindings_version_)) {
        packed_.start(cache_);
        rows_from_ = &packed_;
        return;
    }
    rows_from_ = &file_;
    if (file_.rewind(key_, group_at_)) start_recording();
}

std::vector<std::pair<std::string, std::string>> DataSet::by_values() const {
    std::vector<std::pair<std::string, std::string>> out;
    if (!in_group_) return out;
    const std::vector<ByVar>& by = order_.by();
    for (size_t k = 0; k < by.size() && k < key_.size(); ++k) {
        int number = by[k].number;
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
// The group cache and the read-ahead

void DataSet::set_group_cache(size_t bytes) {
    stop_ahead();
    cache_.set_limit(bytes);
    file_.set_cache(bytes ? &cache_ : nullptr);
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
    if (!cache_.on()) return;
    cache_.invalidate();
    if (bindings_.empty() || !all_bindings_closed()) return;
    all_items();
    cache_.start(items_bytes_);
}

bool DataSet::can_read_ahead() const {
    if (read_ahead_ == 0 || !cache_.on() || rows_ == 0 || bindings_.empty() || !all_bindings_closed())
        return false;
    return read_ahead_ == 2 || std::thread::hardware_concurrency() >= 2;
}

bool DataSet::start_ahead() {
    all_items();
    ahead_version_ = bindings_version_;
    ahead_done_ = false;
    cache_.invalidate();
    std::unique_ptr<RowSource> source = file_.source().another();
    source->seek(data_start_);
    try {
        ahead_ = std::make_unique<ReadAhead>(std::move(source), order_, decoder_, vars_.size(), items_,
                                             items_bytes_, cache_.limit(), false, spill_folder_);
    } catch (const std::system_error&) {
        return false;  // no thread to be had: read here
    }
    return true;
}

void DataSet::stop_ahead() {
    if (current_) {
        current_.reset();
        rows_from_ = &file_;
    }
    piece_view_.reset();
    ahead_.reset();
    ahead_done_ = false;
    piece_first_ = 0;
}

// Reads the current group again, when the read-ahead handed it over in
// pieces (and has moved on past them): a new read-ahead starts on its first
// row. False when no thread could be started, or the file cannot be opened
// again as it was (it changed): the group is then read here, and all after
// it, so that a change is reported as reading here reports it.
bool DataSet::restart_ahead() {
    stop_ahead();
    cache_.invalidate();
    try {
        std::unique_ptr<RowSource> source = file_.source().another();
        source->seek(group_at_);
        ahead_ = std::make_unique<ReadAhead>(std::move(source), order_, decoder_, vars_.size(), items_,
                                             items_bytes_, cache_.limit(), true, spill_folder_);
    } catch (const DataError&) {
        return false;
    } catch (const std::system_error&) {
        return false;
    }
    DecodedGroup g = ahead_->take();
    if (!g.keyed && g.error) {  // the data changed under the group's first row
        std::exception_ptr error = g.error;
        stop_ahead();
        in_group_ = false;
        std::rethrow_exception(error);
    }
    if (g.too_big) {  // cannot be: the group was read ahead before; read it here
        ahead_->give_back(g.rows);
        stop_ahead();
        return false;
    }
    take_first_piece(std::move(g));
    return true;
}

// Room for one piece of a group read back from a spill: the read-ahead's
// pieces after the first are at most kChunkBytes (or one row).
size_t DataSet::spill_buffer_bytes() const { return ReadAhead::kChunkBytes + items_bytes_; }

char* DataSet::spill_buffer() {
    if (!spill_buffer_) spill_buffer_.reset(new char[spill_buffer_bytes()]);
    return spill_buffer_.get();
}

// Reads the current group again from its spill, here, while the read-ahead
// goes on with the groups after it. The group's last piece is no longer
// needed: its buffer goes back to the read-ahead.
void DataSet::replay_spill() {
    ahead_->give_back(current_->rows);
    current_->rows = nullptr;
    current_->count = 0;
    packed_.start(*spill_, spill_buffer(), spill_buffer_bytes());
    piece_first_ = 0;
    ahead_end_ = false;
}

// Makes `g`, the first piece of a group, the rows delivered now.
void DataSet::take_first_piece(DecodedGroup&& g) {
    ahead_end_ = false;
    ahead_done_ = g.last;
    piece_first_ = 0;
    current_ = std::make_unique<DecodedGroup>(std::move(g));
    packed_.start(current_->rows, current_->count, items_bytes_);
    rows_from_ = &packed_;
    progress_.add(current_->count);
    // A group handed over in pieces is spilled for its next reading: the
    // pieces that come in memory are written here when they have been read
    // (this thread has time to spare while the read-ahead parses, and the
    // rows are still in its cache), the others the read-ahead wrote.
    spilling_ = current_->spill;
}

// Writes the current piece to the spill being made (when the piece has been
// read), unless it came from there; with the group's last piece the spill
// is complete. A piece that cannot be written, or an error, ends the spill
// (the group will be read again).
void DataSet::spill_piece() {
    if (!spilling_) return;
    if (current_->error || (!current_->in_spill && !spilling_->append_at(GroupSpill::kHere, current_->first_row,
                                                                         current_->rows, current_->count))) {
        spilling_.reset();
        return;
    }
    if (!current_->more) {
        spilling_->finish(current_->first_row + current_->count);
        if (spilling_->complete()) spill_ = std::move(spilling_);
        spilling_.reset();
    }
}

// Moves on to the next piece of a group the read-ahead hands over in pieces.
// A piece it wrote to the spill is read from there.
void DataSet::next_piece() {
    spill_piece();
    piece_first_ += current_->count;
    ahead_->give_back(current_->rows);
    // The group's key and first row came with its first piece and are kept
    // in key_ and group_at_.
    *current_ = ahead_->take();
    const DecodedGroup& g = *current_;
    ahead_done_ = g.last;
    const char* rows = g.rows;
    if (g.in_spill) {  // seen in place, or read
        if (g.spill->view(GroupSpill::kAhead, g.first_row, g.count, piece_view_)) {
            rows = piece_view_.rows();
        } else {
            g.spill->read(GroupSpill::kAhead, g.first_row, g.count, spill_buffer());
            rows = spill_buffer();
        }
    }
    packed_.start(rows, current_->count, items_bytes_);
    progress_.add(current_->count);
}

// Moves on to the next group that the read-ahead decoded: 1, or 0 after the
// last. -1 when the group is too big to have been read ahead: the read-ahead
// is over and the source holds the group's first row, as a pending group.
int DataSet::next_group_ahead() {
    // Leaving a group passes over its remaining rows: what ended its reading
    // is met on the way, as when reading here.
    spilling_.reset();
    while (current_ && current_->more && !current_->error) next_piece();
    if (current_ && current_->error) std::rethrow_exception(current_->error);
    if (current_) {
        ahead_->give_back(current_->rows);
        current_.reset();
    }
    piece_first_ = 0;
    spill_.reset();
    piece_view_.reset();
    rows_from_ = &file_;
    if (ahead_done_) {
        in_group_ = false;
        return 0;
    }
    DecodedGroup g = ahead_->take();
    if (!g.keyed && g.error) {
        std::exception_ptr error = g.error;
        stop_ahead();
        in_group_ = false;
        std::rethrow_exception(error);
    }
    if (g.too_big) {
        ahead_->give_back(g.rows);
        stop_ahead();
        file_.restart(g.at);
        file_.read_first();
        in_group_ = false;
        return -1;
    }
    key_ = std::move(g.key);
    group_at_ = g.at;
    in_group_ = true;
    ++group_number_;
    take_first_piece(std::move(g));
    return 1;
}

// Ends a replay or the read-ahead in the middle of a group (the bindings
// changed): the source is put on the row the caller is at, and reading goes
// on from there.
void DataSet::read_here() {
    const int64_t at = piece_first_ + packed_.position();
    const bool had_row = packed_.has_row();
    const bool ended = current_ ? ahead_end_ : false;
    stop_ahead();
    spill_.reset();
    spilling_.reset();
    rows_from_ = &file_;
    cache_.invalidate();
    started_ = true;
    file_.reposition(key_, group_at_, at, had_row, ended);
}

// ---------------------------------------------------------------------------
// Values and bindings

BindingSet& DataSet::open_binding(int count) {
    ++bindings_version_;
    bindings_.push_back(std::unique_ptr<BindingSet>(new BindingSet(this, count)));
    return *bindings_.back();
}

void DataSet::gather_items() {
    items_.clear();
    items_bytes_ = 0;
    for (const auto& set : bindings_) items_.insert(items_.end(), set->items().begin(), set->items().end());
    for (const BindingItem& b : items_) items_bytes_ += size_t(b.length);
    items_version_ = bindings_version_;
}

void DataSet::fetch() {
    // The usual case first: a row the read-ahead decoded for these bindings.
    if (current_ && ahead_version_ == bindings_version_ && rows_from_ == &packed_ &&
        items_version_ == bindings_version_) [[likely]] {
        if (packed_.has_row()) packed_.fetch(items_);
        return;
    }
    if (!has_row()) return;
    if ((current_ && ahead_version_ != bindings_version_) ||
        (rows_from_ == &packed_ && !current_ && !cache_.complete_for(bindings_version_)))
        read_here();  // the bindings changed since the rows were decoded
    rows_from_->fetch(all_items());
}

std::string DataSet::format_value(int number, double value) const {
    return kiv::data::format_value(variable(number), value);
}

std::string DataSet::format_value(int number, std::string_view text) const {
    return kiv::data::format_value(variable(number), text);
}

long DataSet::row_line() const {
    if (!has_row()) return 0;
    if (!replaying()) return file_.source().line();
    // The replayed row is the position()-th record of the group.
    try {
        std::unique_ptr<RowSource> r = file_.source().another();
        r->seek(group_at_);
        for (int64_t i = 0, n = piece_first_ + packed_.position(); i < n; ++i)
            if (!r->next()) return 0;
        return r->line();
    } catch (const DataError&) {
        return 0;  // the file changed: no line to name
    }
}

double DataSet::number(int number) const {
    if (replaying()) throw std::logic_error("a replayed row has no field values to read");
    if (!has_row() || variable(number).type != VarType::Numeric) return kMissing;
    const RowSource& r = file_.source();
    return numeric_field(r, size_t(number - 1), r[size_t(number - 1)], vars_[size_t(number - 1)]);
}

std::string_view DataSet::raw(int number) const {
    if (replaying()) throw std::logic_error("a replayed row has no field values to read");
    if (!has_row()) return {};
    variable(number);
    return file_.source()[size_t(number - 1)];
}

std::string DataSet::formatted(int number) const {
    if (!has_row()) return {};
    return format_value(number, raw(number));
}

}  // namespace kiv::data
