// The read-ahead thread.
#include "kiv/data/read_ahead.h"

#include <algorithm>
#include <cstring>

#include "kiv/data/scan.h"

namespace kiv::data {

ReadAhead::ReadAhead(std::unique_ptr<RowSource> source, const ByOrder& order, RowDecoder& decoder, size_t columns,
                     std::vector<BindingItem> items, size_t row_bytes, size_t limit, bool big_first,
                     std::string spill_folder)
    : source_(std::move(source)), order_(order), decoder_(decoder), columns_(columns), items_(std::move(items)),
      row_bytes_(row_bytes), limit_(limit), chunk_(std::min(limit, std::max(kChunkBytes, row_bytes))), big_first_(big_first),
      spill_folder_(std::move(spill_folder)) {
    thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

DecodedGroup ReadAhead::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty(); });
    DecodedGroup d = std::move(ready_.front());
    ready_.pop_front();
    return d;
}

void ReadAhead::give_back(char* rows) {
    if (!rows) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(rows);
    }
    changed_.notify_all();
}

char* ReadAhead::try_buffer(bool& stopped) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped = stop_;
    if (stop_) return nullptr;
    if (free_.empty()) {
        if (owned_.size() >= kBuffers) return nullptr;
        owned_.emplace_back(new char[limit_]);
        return owned_.back().get();
    }
    char* b = free_.back();
    free_.pop_back();
    return b;
}

char* ReadAhead::buffer() {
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

void ReadAhead::push(DecodedGroup&& d) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.push_back(std::move(d));
    }
    changed_.notify_all();
}

// Reads the groups one after the other until the last, a row too big for a
// buffer, an error or the stop. A group too big for a buffer goes on in
// pieces. Every way out but the stop leaves a group (or piece) for the
// caller, so that take() never waits in vain.
void ReadAhead::run() {
    DecodedGroup g;
    try {
        RowSource& r = *source_;
        bool more = r.next();
        bool big = big_first_;
        GroupKey key;
        while (more) {
            g = DecodedGroup{};
            if (r.size() != columns_) field_count_error(r, columns_);
            g.at = r.position();
            order_.set_key(r, key);
            g.key = key;
            g.keyed = true;
            g.rows = buffer();
            if (!g.rows) return;
            size_t room = big ? chunk_ : limit_;
            big = false;
            size_t used = 0;
            // A group handed over in pieces is spilled (see DecodedGroup::spill).
            std::shared_ptr<GroupSpill> spill;
            int64_t group_rows = 0;  // the rows of the group in the pieces handed over
            for (;;) {
                if (used + row_bytes_ > room) {
                    if (used == 0) {  // not even one row fits
                        g.too_big = true;
                        push(std::move(g));
                        return;
                    }
                    // The group goes on in another piece.
                    if (g.keyed && !spill_folder_.empty()) spill = GroupSpill::create(spill_folder_, row_bytes_);
                    const RowSource::Position at = g.at;
                    g.more = true;
                    g.spill = spill;
                    group_rows += g.count;
                    if (!hand_over(g)) return;
                    g = DecodedGroup{};
                    g.at = at;
                    g.first_row = group_rows;
                    g.spill = spill;
                    // A free buffer if there is one; otherwise, while the
                    // spill can take them, the rows go there, and reading
                    // goes on instead of waiting for the caller.
                    bool stopped = false;
                    g.rows = spill && !spill->failed() ? try_buffer(stopped) : buffer();
                    if (stopped || (!g.rows && !spill)) return;
                    if (!g.rows) g.rows = overflow();
                    room = chunk_;
                    used = 0;
                    continue;
                }
                decoder_.fill<true>(r, items_, g.rows + used);
                used += row_bytes_;
                ++g.count;
                if (!r.next()) {
                    more = false;
                    break;
                }
                if (r.size() != columns_) field_count_error(r, columns_);
                if (!order_.same_group(r, key)) break;
            }
            g.last = !more;
            g.spill = std::move(spill);
            if (!hand_over(g)) return;
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
        }
    } catch (...) {
        g.error = std::current_exception();
        g.more = false;
        g.last = true;
        if (!hand_over(g)) return;
    }
}

// Pushes a piece. One decoded into the overflow buffer is written to the
// group's spill and handed over as a place in it; when it cannot be written
// it waits for a buffer after all. False at the stop.
bool ReadAhead::hand_over(DecodedGroup& g) {
    if (g.rows != nullptr && g.rows == overflow_.get()) {
        if (g.spill->append_at(GroupSpill::kAhead, g.first_row, g.rows, g.count)) {
            g.rows = nullptr;
            g.in_spill = true;
        } else {
            char* b = buffer();
            if (!b) return false;
            std::memcpy(b, g.rows, size_t(g.count) * row_bytes_);
            g.rows = b;
        }
    }
    push(std::move(g));
    return true;
}

char* ReadAhead::overflow() {
    if (!overflow_) overflow_.reset(new char[chunk_]);
    return overflow_.get();
}

}  // namespace kiv::data
