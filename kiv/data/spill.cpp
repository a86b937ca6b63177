// The spill of a big BY group.
#include "kiv/data/spill.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kiv/data/error.h"

namespace kiv::data {

std::shared_ptr<GroupSpill> GroupSpill::create(const std::string& folder, size_t row_bytes) {
    if (folder.empty() || row_bytes == 0) return nullptr;
    std::string path = folder + "/.kiv-spill-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return nullptr;
    ::unlink(path.c_str());  // no name: nothing is left behind, however the run ends
    // A spill takes at most half the space free in its folder now, so that
    // a huge group does not fill the disk others use (beyond that the group
    // is read again instead).
    struct statvfs fs {};
    uint64_t room = 0;
    if (::fstatvfs(fd, &fs) == 0) room = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize) / 2;
    return std::shared_ptr<GroupSpill>(new GroupSpill(fd, folder, row_bytes, room));
}

GroupSpill::~GroupSpill() { ::close(fd_); }

bool GroupSpill::append_at(int64_t first, const char* rows, int64_t count) {
    if (failed_.load() || complete_) return false;
    const size_t bytes = size_t(count) * row_bytes_;
    const uint64_t at = uint64_t(first) * row_bytes_;
    if (at + bytes > room_) {
        failed_ = true;
        return false;
    }
    for (size_t done = 0; done < bytes;) {
        const ssize_t put = ::pwrite(fd_, rows + done, bytes - done, off_t(at + done));
        if (put <= 0) {
            if (put < 0 && errno == EINTR) continue;
            failed_ = true;  // the disk is full, or the like
            return false;
        }
        done += size_t(put);
    }
    rows_ += count;
    return true;
}

void GroupSpill::read(int64_t first, int64_t count, char* rows) const {
    const size_t bytes = size_t(count) * row_bytes_;
    const uint64_t at = uint64_t(first) * row_bytes_;
    for (size_t done = 0; done < bytes;) {
        const ssize_t got = ::pread(fd_, rows + done, bytes - done, off_t(at + done));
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

std::string spill_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace kiv::data
