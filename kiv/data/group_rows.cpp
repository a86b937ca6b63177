// Reading a BY group from the records, and the group cache.
#include "kiv/data/group_rows.h"

#include "kiv/data/scan.h"

#include <algorithm>

#include "kiv/data/error.h"

namespace kiv::data {

// Does nothing while the cache is off. Otherwise it drops any earlier spill and ties the recording
// to the bindings' current version.
void ReplayCache::start(size_t row_bytes) {
    if (!limit_) return;
    close_spill();
    row_bytes_ = row_bytes;
    version_ = bindings_version_;
    count_ = 0;
    used_ = 0;
    // Allocated once, not initialised: the pages are only touched as far as
    // the largest group needs them.
    if (!rows_) rows_.reset(new char[limit_]);
    state_ = State::Recording;
}

void ReplayCache::record(const std::vector<BindingItem>& items) {
    // The recording is dropped when the bindings changed since start, or when the buffer is full
    // and cannot be spilled. A spill empties the buffer: with limit 1000 and 300-byte rows, the
    // fourth row writes three rows to the file and lands at offset 0.
    if (version_ != bindings_version_ || (used_ + row_bytes_ > limit_ && !write_spill())) {
        invalidate();
        return;
    }
    char* out = rows_.get() + used_;
    for (const BindingItem& b : items) {
        copy_short(out, b.dest, size_t(b.length));
        out += b.length;
    }
    used_ += row_bytes_;
    ++count_;
}

void ReplayCache::complete(bool next_group) {
    if (state_ != State::Recording) return;
    // Rows of a spilled group still in memory go to the file too, so the spill alone holds the
    // whole group.
    if (spill_ && used_ > 0 && !write_spill()) {
        invalidate();
        return;
    }
    state_ = State::Complete;
    next_group_ = next_group;
}

bool ReplayCache::write_spill() {
    // Spilled rows are read back into the limit-sized buffer, so a row must fit in it.
    if (row_bytes_ == 0 || row_bytes_ > limit_) return false;
    if (!spill_) spill_ = GroupSpill::create(spill_folder_, row_bytes_);
    if (!spill_ || !spill_->append(rows_.get(), int64_t(used_ / row_bytes_))) return false;
    used_ = 0;
    return true;
}

void ReplayCache::close_spill() { spill_.reset(); }

void FileRows::restart(RowSource::Position at) {
    source_->seek(at);
    has_row_ = deliver_first_ = pending_ = eof_ = group_end_ = false;
}

bool FileRows::read_row() {
    if (!source_->next()) {
        progress_.done();
        return false;
    }
    if (source_->size() != columns_) field_count_error(*source_, columns_);
    progress_.add(1);
    return true;
}

bool FileRows::read_first() {
    if (!read_row()) {
        eof_ = true;
        return false;
    }
    pending_ = true;
    return true;
}

bool FileRows::take_group(GroupKey& key, RowSource::Position& at) {
    if (!pending_) return false;
    pending_ = false;
    order_.set_key(*source_, key);
    // The pointer to the caller's key must stay valid while the group is read. deliver_first_
    // makes next() return this record without reading another.
    key_ = &key;
    at = source_->position();
    group_end_ = false;
    deliver_first_ = true;
    return true;
}

bool FileRows::rewind(const GroupKey& key, RowSource::Position at) {
    key_ = &key;
    has_row_ = pending_ = eof_ = false;
    source_->seek(at);
    if (!read_row()) {
        group_end_ = eof_ = true;
        return false;
    }
    group_end_ = false;
    deliver_first_ = true;
    return true;
}

void FileRows::reposition(const GroupKey& key, RowSource::Position start, int64_t at, bool had_row, bool ended) {
    key_ = &key;
    source_->seek(start);
    pending_ = eof_ = group_end_ = false;
    // Reads records up to row at: at = 3 reads three, and at = 0 reads the first so that next()
    // delivers it. With ended, next() runs on to the group's end, which sets pending_ or eof_.
    read_row();
    for (int64_t i = 1; i < at; ++i) read_row();
    deliver_first_ = at == 0;
    has_row_ = had_row && at > 0;
    if (ended) {
        has_row_ = false;
        while (next()) {
        }
    }
}

bool FileRows::next() {
    // Ending the row first drops a recording whose row was never fetched.
    end_row();
    if (group_end_) return false;
    if (deliver_first_) {
        deliver_first_ = false;
        return has_row_ = true;
    }
    if (!read_row()) {
        eof_ = group_end_ = true;
        if (cache_) cache_->complete(false);
        return false;
    }
    // same_group throws on a record out of sort order. Any other new key leaves the record pending
    // as the next group's first row.
    if (order_.same_group(*source_, *key_)) return has_row_ = true;
    pending_ = group_end_ = true;
    if (cache_) cache_->complete(true);
    return false;
}

void FileRows::fetch(const std::vector<BindingItem>& items) {
    decoder_.fill<false>(*source_, items, nullptr);
    // Only a row's first fetch is recorded, so fetching it twice adds no duplicate row.
    if (cache_ && cache_->recording() && !fetched_) cache_->record(items);
    fetched_ = true;
}

}  // namespace kiv::data
