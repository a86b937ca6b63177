// The ways of delivering the rows of the current BY group, behind one small
// interface (GroupRows): from the data set's records (FileRows, which also
// finds where the group ends and checks the sort order), and from decoded
// values kept in memory (PackedRows: a replay of the group cache, or a group
// the read-ahead thread decoded). ReplayCache keeps the bound values of a
// group while FileRows delivers it for the first time.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiv/data/bindings.h"
#include "kiv/data/group_key.h"
#include "kiv/data/progress.h"
#include "kiv/data/row_source.h"
#include "kiv/data/spill.h"

namespace kiv::data {

class GroupRows {
public:
    virtual ~GroupRows() = default;
    // Moves to the group's next row: false at its end.
    virtual bool next() = 0;
    // Writes the current row's values into the bindings.
    virtual void fetch(const std::vector<BindingItem>& items) = 0;
    // Whether a row is current.
    virtual bool has_row() const = 0;
};

// The bound values of the rows of a BY group, recorded while the group is
// read from its records: in memory up to a limit, and for a bigger group,
// given a spill folder, in a file there, written and read back in pieces of
// the limit's size. The file is removed from the folder as soon as it is
// made; its space is freed when it is closed, at the next recording, when
// the recording is dropped, or with the cache, however the run ends.
class ReplayCache {
public:
    // `version` counts the changes to the bindings: a recording is for the
    // bindings it was started with.
    explicit ReplayCache(const uint64_t& version) : bindings_version_(version) {}
    ~ReplayCache() { close_spill(); }
    ReplayCache(const ReplayCache&) = delete;
    ReplayCache& operator=(const ReplayCache&) = delete;
    void set_limit(size_t bytes) {
        limit_ = bytes;
        rows_.reset();
        close_spill();
        state_ = bytes ? State::Invalid : State::Off;
    }
    // Where a group too big for the limit is spilled; empty (the default):
    // nowhere, such a group is read from its records again.
    void set_spill_folder(std::string folder) { spill_folder_ = std::move(folder); }
    size_t limit() const { return limit_; }
    bool on() const { return limit_ != 0; }
    // Begins a recording of rows of `row_bytes`.
    void start(size_t row_bytes);
    void invalidate() {
        if (state_ != State::Off) state_ = State::Invalid;
        close_spill();
    }
    bool recording() const { return state_ == State::Recording; }
    // Appends the values just written to the bindings; a group that does not
    // fit the limit and cannot be spilled is not recorded (it will be read
    // again).
    void record(const std::vector<BindingItem>& items);
    // The group ended: `next_group` when a record of the next group was read.
    void complete(bool next_group);
    // Whether the whole group is recorded for bindings of `version`.
    bool complete_for(uint64_t version) const { return state_ == State::Complete && version_ == version; }
    bool next_group() const { return next_group_; }
    const char* data() const { return rows_.get(); }
    int64_t count() const { return count_; }
    size_t row_bytes() const { return row_bytes_; }
    // The spill holding the recorded rows (null: they are in data()).
    const GroupSpill* spill() const { return spill_.get(); }
    // Memory for reading spilled rows back: room for limit() bytes.
    char* buffer() { return rows_.get(); }

private:
    enum class State { Off, Recording, Complete, Invalid };
    bool write_spill();  // writes the rows in memory to the spill file
    void close_spill();
    std::string spill_folder_;
    std::shared_ptr<GroupSpill> spill_;
    const uint64_t& bindings_version_;
    size_t limit_ = 0;
    State state_ = State::Off;
    std::unique_ptr<char[]> rows_;
    size_t used_ = 0;
    size_t row_bytes_ = 0;
    uint64_t version_ = 0;
    int64_t count_ = 0;
    bool next_group_ = false;
};

// The rows of a group as records of the data set, read one after the other;
// a record with other BY values ends the group and becomes the next group's
// first row.
class FileRows final : public GroupRows {
public:
    FileRows(const ByOrder& order, RowDecoder& decoder, Progress& progress)
        : order_(order), decoder_(decoder), progress_(progress) {}
    // Reads from `source`, whose records have `columns` fields.
    void set_source(std::unique_ptr<RowSource> source, size_t columns) {
        source_ = std::move(source);
        columns_ = columns;
    }
    void set_columns(size_t columns) { columns_ = columns; }
    RowSource& source() { return *source_; }
    const RowSource& source() const { return *source_; }
    void set_cache(ReplayCache* cache) { cache_ = cache; }

    // Before the first record at `at`.
    void restart(RowSource::Position at);
    // Reads the first record: false when there is none.
    bool read_first();
    // Takes the record read last as the first row of a new group: false when
    // there is none. Fills `key` and `at` (the record's position).
    bool take_group(GroupKey& key, RowSource::Position& at);
    // Back to the first row of the group of `key` at `at`: false when it has
    // no row (the data changed).
    bool rewind(const GroupKey& key, RowSource::Position at);
    // Reading goes on after a replay of `count` rows ended a complete group.
    void after_replay(bool next_group) {
        has_row_ = false;
        pending_ = next_group;
        eof_ = !next_group;
        group_end_ = true;
    }
    // Positions on row `at` (1-based; 0: before the first) of the group of
    // `key` at `start`, or at its end when `ended`.
    void reposition(const GroupKey& key, RowSource::Position start, int64_t at, bool had_row, bool ended);

    bool next() override;
    void fetch(const std::vector<BindingItem>& items) override;
    bool has_row() const override { return has_row_; }
    // No row is current; a row passed over without its values leaves the
    // group's recording incomplete.
    void end_row() {
        if (cache_ && cache_->recording() && has_row_ && !fetched_) cache_->invalidate();
        has_row_ = fetched_ = false;
    }
    // No row is current (leaving the group).
    void clear_row() { has_row_ = false; }
    bool group_end() const { return group_end_; }
    // An empty data set is one empty group.
    void set_empty_group() { group_end_ = true; }

private:
    bool read_row();

    const ByOrder& order_;
    RowDecoder& decoder_;
    size_t columns_ = 0;
    Progress& progress_;
    std::unique_ptr<RowSource> source_;
    ReplayCache* cache_ = nullptr;
    const GroupKey* key_ = nullptr;
    bool group_end_ = false;     // the current group has no more rows
    bool deliver_first_ = false; // the source holds the group's first row, not yet delivered
    bool pending_ = false;       // the source holds the next group's first row
    bool eof_ = false;
    bool fetched_ = false;       // the delivered row has been fetched
    bool has_row_ = false;
};

// Decoded rows in memory, packed in binding order, row after row.
class PackedRows final : public GroupRows {
public:
    void start(const char* data, int64_t count, size_t row_bytes) {
        spill_ = nullptr;
        view_.reset();
        data_ = data;
        count_ = count;
        row_bytes_ = row_bytes;
        rewind();
    }
    // The rows of a spill, read back in pieces of up to `room` bytes into
    // `buffer`.
    void start(const GroupSpill& spill, char* buffer, size_t room) {
        spill_ = &spill;
        buffer_ = buffer;
        data_ = buffer;
        count_ = spill.rows();
        row_bytes_ = spill.row_bytes();
        per_piece_ = std::max<int64_t>(1, int64_t(room / row_bytes_));
        rewind();
    }
    // A replay of the group cache, in memory or spilled.
    void start(ReplayCache& cache) {
        if (cache.spill())
            start(*cache.spill(), cache.buffer(), cache.limit());
        else
            start(cache.data(), cache.count(), cache.row_bytes());
    }
    void rewind() {
        pos_ = 0;
        has_row_ = false;
        first_ = 0;
        end_ = spill_ ? 0 : count_;
    }
    // Rows delivered (the current row's number in the group).
    int64_t position() const { return pos_; }
    int64_t count() const { return count_; }

    bool next() override {
        if (pos_ < count_) {
            ++pos_;
            if (pos_ > end_) [[unlikely]] load();
            return has_row_ = true;
        }
        return has_row_ = false;
    }
    void fetch(const std::vector<BindingItem>& items) override {
        const char* in = data_ + size_t(pos_ - 1 - first_) * row_bytes_;
        // The rows were written by the read-ahead thread, on another
        // processor: asking for the bytes some rows ahead hides the wait.
        __builtin_prefetch(in + kPrefetchAhead);
        for (const BindingItem& b : items) {
            copy_short(b.dest, in, size_t(b.length));
            in += b.length;
        }
    }
    bool has_row() const override { return has_row_; }
    void end_row() { has_row_ = false; }

private:
    static constexpr size_t kPrefetchAhead = 512;
    // Written for every row: on a cache line of its own, away from what the
    // read-ahead thread reads meanwhile.
    alignas(64) int64_t pos_ = 0;
    bool has_row_ = false;
    const char* data_ = nullptr;
    int64_t count_ = 0;
    size_t row_bytes_ = 0;
    // The rows in memory: first_ + 1 to end_ (a piece of a spilled group).
    int64_t first_ = 0, end_ = 0;
    const GroupSpill* spill_ = nullptr;
    char* buffer_ = nullptr;
    int64_t per_piece_ = 0;
    // Rows of a spill are seen in place, in views of up to kViewBytes, or,
    // when the file cannot be mapped, read into the buffer.
    static constexpr size_t kViewBytes = size_t(8) << 20;
    SpillView view_;
    void load() {
        first_ = pos_ - 1;
        int64_t n = std::min(std::max<int64_t>(1, int64_t(kViewBytes / row_bytes_)), count_ - first_);
        if (spill_->view(first_, n, view_)) {
            data_ = view_.rows();
            n = view_.count();
        } else {
            n = std::min(per_piece_, count_ - first_);
            spill_->read(first_, n, buffer_);
            data_ = buffer_;
        }
        end_ = first_ + n;
    }
};

}  // namespace kiv::data
