// A BY group too big to keep in memory, kept for its next reading in files
// of its own: its rows' bound values, packed in binding order as they are
// handed to the procedure. Reading such a group again from the spill costs
// a sequential read into the buffer the rows are delivered from, instead of
// parsing and decoding its records once more. (Coding the values compactly,
// with a dictionary per binding, halved the files but cost more time to code
// than the smaller files saved.)
//
// Two threads write a spill (the procedure's and the read-ahead), each its
// own rows into a file of its own: writers of one file wait for each other
// in the kernel, and spinning there cost more than the writing. A row is at
// the same place in either file (row * row bytes); the files hold holes
// where the other's rows are.
//
// The files are removed from their folder as soon as they are made, so
// nothing is left behind however the run ends; their space is freed when
// the last GroupSpill holding them is gone.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kiv::data {

// Rows of a spill seen where they are (the file mapped into memory), without
// copying them; unmapped when the view is reset or goes.
class SpillView {
public:
    SpillView() = default;
    ~SpillView() { reset(); }
    SpillView(const SpillView&) = delete;
    SpillView& operator=(const SpillView&) = delete;
    void reset();
    const char* rows() const { return rows_; }
    int64_t count() const { return count_; }

private:
    friend class GroupSpill;
    void* base_ = nullptr;
    size_t length_ = 0;
    const char* rows_ = nullptr;
    int64_t count_ = 0;
};

class GroupSpill {
public:
    // Who writes rows: each writer has a file.
    enum Writer { kHere = 0, kAhead = 1 };

    // A new spill in `folder` for rows of `row_bytes`; null when no file can
    // be made there (the group is then read again).
    static std::shared_ptr<GroupSpill> create(const std::string& folder, size_t row_bytes);
    ~GroupSpill();
    GroupSpill(const GroupSpill&) = delete;
    GroupSpill& operator=(const GroupSpill&) = delete;

    // Writes `count` packed rows as rows `first` on; false when they cannot
    // be written (the disk is full, or the spill would take more than half
    // the space that was free in the folder when it was made): the spill is
    // then unusable for a second reading, but the rows written before can be
    // read.
    bool append_at(Writer w, int64_t first, const char* rows, int64_t count);
    // Appends rows after those written so far (one writer).
    bool append(const char* rows, int64_t count) { return append_at(kHere, rows_.load(), rows, count); }
    bool failed() const { return failed_.load(); }
    // The group is complete when all its `total` rows have been written.
    void finish(int64_t total);
    bool complete() const { return complete_; }
    // The rows written.
    int64_t rows() const { return rows_.load(); }
    size_t row_bytes() const { return row_bytes_; }

    // Reads `count` rows from row `first` (0-based) into `rows`: rows that
    // writer `w` wrote, or, after finish(), any rows. Throws DataError when
    // the files cannot be read.
    void read(Writer w, int64_t first, int64_t count, char* rows) const;
    void read(int64_t first, int64_t count, char* rows) const;
    // Shows up to `count` rows from row `first` in place: rows that writer
    // `w` wrote, or, after finish(), any rows, as many as one file holds in
    // a row from `first` on. False when they cannot be mapped (read them).
    bool view(Writer w, int64_t first, int64_t count, SpillView& out) const;
    bool view(int64_t first, int64_t count, SpillView& out) const;

private:
    GroupSpill(std::string folder, size_t row_bytes, uint64_t room)
        : folder_(std::move(folder)), row_bytes_(row_bytes), room_(room) {}
    int file(Writer w);  // the writer's file, made on first use; -1 when it cannot be
    void read_file(int fd, int64_t first, int64_t count, char* rows) const;
    bool view_file(int fd, int64_t first, int64_t count, SpillView& out) const;

    struct Run {  // rows first .. first + count - 1 are in the file of `writer`
        int64_t first;
        int64_t count;
        Writer writer;
    };
    std::string folder_;
    size_t row_bytes_;
    uint64_t room_;  // the most bytes the files may take together
    int fd_[2] = {-1, -1};
    std::mutex mutex_;       // guards runs_ and making the files
    std::vector<Run> runs_;  // by first row after finish()
    std::atomic<int64_t> rows_{0};
    std::atomic<bool> failed_{false};
    bool complete_ = false;
};

// The folder spills go to: TMPDIR, or /tmp.
std::string spill_folder();

}  // namespace kiv::data
