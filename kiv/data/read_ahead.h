// ReadAhead: a thread that reads and decodes the next BY groups, on a cursor
// of its own, while the caller works on the current one. Three buffers of
// the group cache's size circulate: the one the caller replays, one ready,
// one being filled; the thread waits while none is free. A group too big for
// a buffer is handed over in pieces (chunks) of up to kChunkBytes after the
// first full buffer, so memory stays bounded however big the group. Such a
// group gets a spill (see spill.h) for its second reading: inside it, when
// no buffer is free, the thread writes the next piece there and hands over
// its place instead of waiting. Without a complete spill the group is read
// again by starting a new ReadAhead on its first row. Only a row too big for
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
#include "kiv/data/spill.h"

namespace kiv::data {

// A BY group as the thread decoded it, or a piece of one: a group too big
// for a buffer comes as its first piece (with the key) followed by pieces
// with `more` set on all but the last.
struct DecodedGroup {
    GroupKey key;
    bool keyed = false;        // key holds the group's BY values (its first piece)
    RowSource::Position at;    // its first row
    char* rows = nullptr;      // its rows' bound values, packed (a buffer of the read-ahead)
    int64_t count = 0;
    bool more = false;         // the group goes on in the next piece
    bool last = false;         // no group follows (set on a group's last piece)
    bool too_big = false;      // a row did not fit a buffer: the group is to be read by the caller
    std::exception_ptr error;  // what stopped the reading, after `count` rows
    // A group handed over in pieces: the number of its first row in this
    // piece (0-based), and a spill made for the whole group, in which the
    // caller puts the pieces it gets in memory (null: none could be made).
    // When the caller falls behind, pieces are written there by the thread
    // and handed over as a place in it: `in_spill`, with `rows` null.
    int64_t first_row = 0;
    std::shared_ptr<GroupSpill> spill;
    bool in_spill = false;
};

class ReadAhead {
public:
    // The most bytes of a piece of a group too big for a buffer, after its
    // first piece: small enough that the caller seldom waits for one.
    static constexpr size_t kChunkBytes = size_t(1) << 20;

    // Reads from `source` (positioned on the first row) with the decoder,
    // which the caller leaves alone meanwhile. `big_first`: the first group
    // is known to be too big for a buffer, and is handed over in pieces of
    // up to kChunkBytes from its start.
    // `spill_folder`: where a group handed over in pieces is spilled
    // (empty: nowhere).
    ReadAhead(std::unique_ptr<RowSource> source, const ByOrder& order, RowDecoder& decoder, size_t columns,
              std::vector<BindingItem> items, size_t row_bytes, size_t limit, bool big_first = false,
              std::string spill_folder = {});
    ~ReadAhead();

    // The next group, waiting for it.
    DecodedGroup take();
    // Returns a buffer of a group the caller is done with.
    void give_back(char* rows);

private:
    static constexpr size_t kBuffers = 3;
    char* buffer();
    char* try_buffer(bool& stopped);  // a free buffer without waiting, or null
    char* overflow();
    bool hand_over(DecodedGroup& g);
    void push(DecodedGroup&& d);
    void run();

    std::unique_ptr<RowSource> source_;
    const ByOrder& order_;
    RowDecoder& decoder_;
    const size_t columns_;
    const std::vector<BindingItem> items_;
    const size_t row_bytes_;
    const size_t limit_;
    const size_t chunk_;  // the most bytes of a later piece of a big group
    const bool big_first_;
    const std::string spill_folder_;
    std::unique_ptr<char[]> overflow_;  // a piece on its way to the spill
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<DecodedGroup> ready_;
    std::vector<std::unique_ptr<char[]>> owned_;
    std::vector<char*> free_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace kiv::data
