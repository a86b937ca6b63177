// A BY group too big to keep in memory, kept for its next reading in a file
// of its own: its rows' bound values, packed in binding order as they are
// handed to the procedure. Reading such a group again from the spill costs
// a sequential read into the buffer the rows are delivered from, instead of
// parsing and decoding its records once more. (Coding the values compactly,
// with a dictionary per binding, halved the file but cost more time to code
// than the smaller file saved.)
//
// The file is removed from its folder as soon as it is made, so nothing is
// left behind however the run ends; its space is freed when the last
// GroupSpill holding it is gone.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kiv::data {

class GroupSpill {
public:
    // A new spill in `folder` for rows of `row_bytes`; null when no file can
    // be made there (the group is then read again).
    static std::shared_ptr<GroupSpill> create(const std::string& folder, size_t row_bytes);
    ~GroupSpill();
    GroupSpill(const GroupSpill&) = delete;
    GroupSpill& operator=(const GroupSpill&) = delete;

    // Appends `count` packed rows; false when they cannot be written (the
    // disk is full, or the file would take more than half the space that
    // was free in the folder when it was made): the spill is then unusable.
    bool append(const char* rows, int64_t count) { return append_at(rows_.load(), rows, count); }
    // Writes `count` packed rows as rows `first` on. Two threads may write
    // different rows at once.
    bool append_at(int64_t first, const char* rows, int64_t count);
    bool failed() const { return failed_.load(); }
    // The group is complete when all its `total` rows have been written.
    void finish(int64_t total) { complete_ = !failed_.load() && rows_.load() == total; }
    bool complete() const { return complete_; }
    // The rows written.
    int64_t rows() const { return rows_.load(); }
    size_t row_bytes() const { return row_bytes_; }

    // Reads `count` rows from row `first` (0-based) into `rows`. Throws
    // DataError when the file cannot be read. Several threads may read one
    // spill.
    void read(int64_t first, int64_t count, char* rows) const;

private:
    GroupSpill(int fd, std::string folder, size_t row_bytes, uint64_t room)
        : fd_(fd), folder_(std::move(folder)), row_bytes_(row_bytes), room_(room) {}
    int fd_;
    std::string folder_;
    size_t row_bytes_;
    uint64_t room_;  // the most bytes the file may take
    std::atomic<int64_t> rows_{0};
    std::atomic<bool> failed_{false};
    bool complete_ = false;
};

// The folder spills go to: TMPDIR, or /tmp.
std::string spill_folder();

}  // namespace kiv::data
