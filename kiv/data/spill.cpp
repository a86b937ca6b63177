// The spill of a big BY group.
#include "kiv/data/spill.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kiv/data/error.h"

namespace kiv::data {

namespace {

// A file in `folder` without a name: nothing is left behind, however the run ends.
int nameless_file(const std::string& folder) {
    // mkstemp replaces the six X's in place, so it needs a writable buffer, which a non-const
    // std::string's data() provides.
    std::string path = folder + "/.kiv-spill-XXXXXX";
    const int fd = ::mkstemp(path.data());
    // Removing the name at once leaves the open descriptor usable and gives the file no path. On
    // failure fd is -1 and is returned unchanged.
    if (fd >= 0) ::unlink(path.c_str());
    return fd;
}

}  // namespace

// Returns null for an empty folder or a zero row size, since no row offset could be computed.
std::shared_ptr<GroupSpill> GroupSpill::create(const std::string& folder, size_t row_bytes) {
    if (folder.empty() || row_bytes == 0) return nullptr;
    // room_ starts at 0. If fstatvfs fails it stays 0, and the first append_at with rows then
    // fails its room check.
    std::shared_ptr<GroupSpill> s(new GroupSpill(folder, row_bytes, 0));
    // Only the kHere file is made now; the kAhead file is made on that writer's first append_at.
    const int fd = s->file(kHere);
    if (fd < 0) return nullptr;
    // A spill takes at most half the space free in its folder now, so that
    // a huge group does not fill the disk others use (beyond that the group
    // is read again instead).
    struct statvfs fs {};
    // The limit is half the blocks available to unprivileged users, times the fragment size. For
    // example, 1,000,000 blocks of 4096 bytes give a room of 2,048,000,000 bytes.
    if (::fstatvfs(fd, &fs) == 0) s->room_ = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize) / 2;
    return s;
}

GroupSpill::~GroupSpill() {
    // Slots still at -1 were never made, or could not be made.
    for (int fd : fd_)
        if (fd >= 0) ::close(fd);
}

int GroupSpill::file(Writer w) {
    // The lock covers making the file. A failed make leaves -1 in the slot, so a later call tries
    // again.
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_[w] < 0) fd_[w] = nameless_file(folder_);
    return fd_[w];
}

bool GroupSpill::append_at(Writer w, int64_t first, const char* rows, int64_t count) {
    // Once failed or complete, the spill takes no more rows.
    if (failed_.load() || complete_) return false;
    const size_t bytes = size_t(count) * row_bytes_;
    const uint64_t at = uint64_t(first) * row_bytes_;
    const int fd = file(w);
    // The check counts the rows of both writers, not file offsets. With rows_ 1000, count 500 and
    // 64-byte rows, 96,000 bytes are compared with room_.
    if (fd < 0 || uint64_t(rows_.load() + count) * row_bytes_ > room_) {
        failed_ = true;
        return false;
    }
    // pwrite may write fewer bytes than asked, so the loop resumes at at + done. EINTR is retried.
    // A zero or failed write marks the whole spill failed.
    for (size_t done = 0; done < bytes;) {
        const ssize_t put = ::pwrite(fd, rows + done, bytes - done, off_t(at + done));
        if (put <= 0) {
            if (put < 0 && errno == EINTR) continue;
            failed_ = true;  // the disk is full, or the like
            return false;
        }
        done += size_t(put);
    }
    {
        // A run is recorded only after all its bytes are in the file.
        std::lock_guard<std::mutex> lock(mutex_);
        runs_.push_back({first, count, w});
    }
    // rows_ is the total of rows written by both writers, not the highest row number.
    rows_ += count;
    return true;
}

void GroupSpill::finish(int64_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sorting by first row lets read() and view() find runs by binary search.
    std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    // Complete: every row once, with nothing missing.
    bool whole = !failed_.load();
    int64_t next = 0;
    // Runs (0,100), (100,50) and (150,30) give next 180, so total 180 is complete. A run (120,…)
    // after (0,100) breaks the chain.
    for (const Run& r : runs_) {
        whole = whole && r.first == next;
        next = r.first + r.count;
    }
    // Gaps, overlaps, a failure, or a row count other than total all leave complete_ false.
    complete_ = whole && next == total;
}

void GroupSpill::read_file(int fd, int64_t first, int64_t count, char* rows) const {
    const size_t bytes = size_t(count) * row_bytes_;
    const uint64_t at = uint64_t(first) * row_bytes_;
    for (size_t done = 0; done < bytes;) {
        // pread may return fewer bytes than asked, and the loop continues from there. A zero
        // return means the file ends before the rows asked for.
        const ssize_t got = ::pread(fd, rows + done, bytes - done, off_t(at + done));
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            throw DataError(folder_, 0, 0,
                            std::string("the rows of a BY group kept in a file of this folder could not be read "
                                        "back: ") +
                                (got < 0 ? std::strerror(errno) : "the file is shorter than written"));
        }
        done += size_t(got);
    }
}

void GroupSpill::read(Writer w, int64_t first, int64_t count, char* rows) const {
    read_file(fd_[w], first, count, rows);
}

void GroupSpill::read(int64_t first, int64_t count, char* rows) const {
    // With only one file, each row sits at its own offset in it, so no runs need to be searched.
    if (fd_[kAhead] < 0) return read_file(fd_[kHere], first, count, rows);
    // The runs that hold rows first .. first + count - 1, in order.
    auto run = std::upper_bound(runs_.begin(), runs_.end(), first,
                                [](int64_t row, const Run& r) { return row < r.first; });
    // upper_bound finds the first run starting after `first`; the run before it is the one that
    // can hold `first`.
    if (run != runs_.begin()) --run;
    // Take runs (0,100,here) and (100,100,ahead) with first 90 and count 20. Rows 90..99 come from
    // the here file, then rows 100..109 from ahead into rows + 10 * row_bytes.
    for (int64_t row = first, end = first + count; row < end; ++run) {
        // Running past the last run means the rows asked for were never recorded.
        if (run == runs_.end())
            throw DataError(folder_, 0, 0, "a BY group kept in files of this folder is not complete");
        const int64_t upto = std::min(end, run->first + run->count);
        read_file(fd_[run->writer], row, upto - row, rows + size_t(row - first) * row_bytes_);
        row = upto;
    }
}

void SpillView::reset() {
    // base_ is non-null only after a successful mapping, so resetting an empty view unmaps
    // nothing.
    if (base_) ::munmap(base_, length_);
    base_ = nullptr;
    length_ = 0;
    rows_ = nullptr;
    count_ = 0;
}

bool GroupSpill::view_file(int fd, int64_t first, int64_t count, SpillView& out) const {
    out.reset();
    if (fd < 0 || count <= 0) return false;
    static const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t at = uint64_t(first) * row_bytes_;
    // mmap needs a page-aligned offset. With 4096-byte pages, 100-byte rows and first 50, at is
    // 5000, start is 4096, and the rows begin 904 bytes into the mapping.
    const uint64_t start = at - at % page;
    const size_t length = size_t(at - start) + size_t(count) * row_bytes_;
    // Populated at once: the pages are in memory, just written.
    void* base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, off_t(start));
    if (base == MAP_FAILED) return false;
    out.base_ = base;
    out.length_ = length;
    out.rows_ = static_cast<const char*>(base) + (at - start);
    out.count_ = count;
    return true;
}

bool GroupSpill::view(Writer w, int64_t first, int64_t count, SpillView& out) const {
    return view_file(fd_[w], first, count, out);
}

bool GroupSpill::view(int64_t first, int64_t count, SpillView& out) const {
    // With one file, everything from `first` on lies in one stretch of it.
    if (fd_[kAhead] < 0) return view_file(fd_[kHere], first, count, out);
    auto run = std::upper_bound(runs_.begin(), runs_.end(), first,
                                [](int64_t row, const Run& r) { return row < r.first; });
    // No run starts at or before `first`.
    if (run == runs_.begin()) return false;
    --run;
    // Consecutive runs of one file are one stretch of it.
    int64_t end = run->first + run->count;
    // For example, here (0,50), here (50,50) and ahead (100,…) with first 20 give end 100. A count
    // of 200 then shows only 80 rows.
    for (auto next = run + 1; next != runs_.end() && next->writer == run->writer && next->first == end; ++next)
        end = next->first + next->count;
    // `first` lies past the rows this file holds in one stretch.
    if (end <= first) return false;
    return view_file(fd_[run->writer], first, std::min(count, end - first), out);
}

std::string spill_folder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace kiv::data
