// The read-ahead thread.
#include "kiv/data/read_ahead.h"

#include "kiv/data/scan.h"

namespace kiv::data {

ReadAhead::ReadAhead(std::unique_ptr<RowSource> source, const ByOrder& order, RowDecoder& decoder, size_t columns,
                     std::vector<BindingItem> items, size_t row_bytes, size_t limit)
    : source_(std::move(source)), order_(order), decoder_(decoder), columns_(columns), items_(std::move(items)),
      row_bytes_(row_bytes), limit_(limit) {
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

// Reads the groups one after the other until the last, a group too big, an
// error or the stop. Every way out but the stop leaves a group for the
// caller, so that take() never waits in vain.
void ReadAhead::run() {
    DecodedGroup g;
    try {
        RowSource& r = *source_;
        bool more = r.next();
        while (more) {
            g = DecodedGroup{};
            if (r.size() != columns_) field_count_error(r, columns_);
            g.at = r.position();
            order_.set_key(r, g.key);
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
                decoder_.fill<true>(r, items_, g.rows + used);
                used += row_bytes_;
                ++g.count;
                if (!r.next()) {
                    more = false;
                    break;
                }
                if (r.size() != columns_) field_count_error(r, columns_);
                if (!order_.same_group(r, g.key)) break;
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

}  // namespace kiv::data
