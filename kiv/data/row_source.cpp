// CsvRows: cutting a file into pieces at line ends for the parallel scan.
#include "kiv/data/row_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace kiv::data {

// Each cut is the byte after the first line end at or after an even share
// of the bytes from `from`. A cut may fall inside a quoted value that spans
// lines: the scan then finds that the piece before it did not end there.
std::vector<uint64_t> CsvRows::cut(uint64_t from, unsigned parts, size_t min_bytes) const {
    std::vector<uint64_t> starts;
    const uint64_t size = reader_.file_state().size;
    if (parts <= 1 || size <= from || (size - from) / parts < min_bytes) return starts;
    int fd = ::open(reader_.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return starts;
    char window[4096];
    for (unsigned k = 1; k < parts; ++k) {
        uint64_t at = from + (size - from) / parts * k;
        uint64_t found = 0;
        while (found == 0 && at < size) {
            ssize_t got = ::pread(fd, window, sizeof window, off_t(at));
            if (got <= 0) break;
            if (const void* nl = std::memchr(window, '\n', size_t(got)))
                found = at + uint64_t(static_cast<const char*>(nl) - window) + 1;
            else
                at += uint64_t(got);
        }
        if (found == 0 || found >= size || found <= (starts.empty() ? from : starts.back())) break;
        starts.push_back(found);
    }
    ::close(fd);
    return starts;
}

}  // namespace kiv::data
