// ReadAhead: a thread that reads and decodes the next BY groups, on a cursor
// of its own, while the caller works on the current one. Three buffers of
// the group cache's size circulate: the one the caller replays, one ready,
// one being filled; the thread waits while none is free. A group too big for
// a buffer ends the reading ahead: the caller reads it, and all after it,
// itself.
#pragma once
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kiv/data/bindings.h"
#include "kiv/data/group_key.h"
#include "kiv/data/row_source.h"

namespace kiv::data {

// A BY group as the thread decoded it.
struct DecodedGroup {
    GroupKey key;
    bool keyed = false;        // key holds the group's BY values
    RowSource::Position at;    // its first row
    char* rows = nullptr;      // its rows' bound values, packed (a buffer of the read-ahead)
    int64_t count = 0;
    bool last = false;         // no group follows
    bool too_big = false;      // the rows did not fit: the group is to be read by the caller
    std::exception_ptr error;  // what stopped the reading, after `count` rows
};

class ReadAhead {
public:
    // Reads from `source` (positioned on the first row) with the decoder,
    // which the caller leaves alone meanwhile.
    ReadAhead(std::unique_ptr<RowSource> source, const ByOrder& order, RowDecoder& decoder, size_t columns,
              std::vector<BindingItem> items, size_t row_bytes, size_t limit);
    ~ReadAhead();

    // The next group, waiting for it.
    DecodedGroup take();
    // Returns a buffer of a group the caller is done with.
    void give_back(char* rows);

private:
    static constexpr size_t kBuffers = 3;
    char* buffer();
    void push(DecodedGroup&& d);
    void run();

    std::unique_ptr<RowSource> source_;
    const ByOrder& order_;
    RowDecoder& decoder_;
    const size_t columns_;
    const std::vector<BindingItem> items_;
    const size_t row_bytes_;
    const size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<DecodedGroup> ready_;
    std::vector<std::unique_ptr<char[]>> owned_;
    std::vector<char*> free_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace kiv::data
