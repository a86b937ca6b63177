// The yardstick: a minimal one-pass reader of the rates data set that parses
// every field of every row (no quoting, no checks) and sums events and pyears
// per (region, group, agegrp, sex) in a hash map. What a hand-written program
// costs, to compare the data set reader with.
//
//   csv_yardstick FILE
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Reads the file in chunks of 1 MiB, splits each complete line at commas into up to six fields,
// skips the first line, and adds fields 4 and 5 to a sum keyed by fields 0, 1, a two-digit agegrp
// and field 3. A part line left at a chunk's end is moved to the buffer's front and completed by
// the next read. It prints wall and CPU time, rows per CPU second, key count, total events and
// peak resident size.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: csv_yardstick FILE\n");
        return 2;
    }
    auto t0 = std::chrono::steady_clock::now();
    int fd = ::open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    struct Sum { double events = 0, pyears = 0; };
    std::unordered_map<std::string, Sum> sums;
    std::string key;
    std::vector<char> buf(1 << 20);
    size_t have = 0;
    long long rows = 0;
    bool header = true;
    for (;;) {
        // Reads into the space after any part line carried over from the previous chunk.
        ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
        if (n < 0) return 1;
        have += size_t(n);
        size_t start = 0;
        for (;;) {
            // A line with no newline yet stays in the buffer for the next read.
            char* nl = static_cast<char*>(std::memchr(buf.data() + start, '\n', have - start));
            if (!nl) break;
            std::string_view line(buf.data() + start, size_t(nl - buf.data()) - start);
            start = size_t(nl - buf.data()) + 1;
            if (header) {
                header = false;
                continue;
            }
            std::string_view f[6];
            size_t k = 0, b = 0;
            // Reaching i == line.size() closes the last field; fields past the sixth are ignored,
            // and absent fields stay empty so from_chars leaves their values at 0.
            for (size_t i = 0; i <= line.size() && k < 6; ++i)
                if (i == line.size() || line[i] == ',') f[k++] = line.substr(b, i - b), b = i + 1;
            int agegrp = 0;
            double events = 0, pyears = 0;
            std::from_chars(f[2].data(), f[2].data() + f[2].size(), agegrp);
            std::from_chars(f[4].data(), f[4].data() + f[4].size(), events);
            std::from_chars(f[5].data(), f[5].data() + f[5].size(), pyears);
            key.assign(f[0]);
            key += '|';
            key += f[1];
            key += '|';
            // agegrp 7 gives "07", so the key is like "R001|A|07|F".
            key += char('0' + agegrp / 10);
            key += char('0' + agegrp % 10);
            key += '|';
            key += f[3];
            Sum& s = sums[key];
            s.events += events;
            s.pyears += pyears;
            ++rows;
        }
        // Moves the unfinished line to the front so the next read appends to it.
        std::memmove(buf.data(), buf.data() + start, have - start);
        have -= start;
        if (n == 0) break;
    }
    ::close(fd);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    double total = 0;
    for (auto& [k, s] : sums) total += s.events;
    // CPU time is user plus system, in seconds.
    double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::printf("yardstick       %.3f s  %.3f s cpu  (%.2f M rows per cpu second), %lld rows, %zu keys, "
                "events %.0f, peak %ld KiB\n",
                secs, cpu, rows / cpu / 1e6, rows, sums.size(), total, ru.ru_maxrss);
    return 0;
}
