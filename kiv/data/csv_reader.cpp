// Streaming delimited-text reader; see csv_reader.h.
#include "kiv/data/csv_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kiv/data/error.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kiv::data {

namespace {
// Bytes behind the sentinel, so that 16-byte loads near the end stay inside.
constexpr size_t kPad = 16;
size_t g_record_limit = size_t(16) << 20;
}  // namespace

void CsvReader::set_record_limit(size_t bytes) { g_record_limit = std::max<size_t>(bytes, 1); }
size_t CsvReader::record_limit() { return g_record_limit; }

namespace {

FileState state_of(int fd) {
    struct stat st;
    FileState s;
    if (::fstat(fd, &st) != 0) return s;
    s.device = uint64_t(st.st_dev);
    s.inode = uint64_t(st.st_ino);
    s.size = uint64_t(st.st_size);
    s.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.regular = S_ISREG(st.st_mode);
    return s;
}

}  // namespace

CsvReader::CsvReader(std::string path, char delimiter, size_t block_size, const FileState* expected)
    : path_(std::move(path)), delim_(delimiter), record_limit_(g_record_limit) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw DataError(path_, 0, 0, std::string("cannot open the file: ") + std::strerror(errno));
    state_ = state_of(fd_);
    if (expected && (expected->device != state_.device || expected->inode != state_.inode)) {
        ::close(fd_);
        fd_ = -1;
        throw DataError(path_, 0, 0, "the file changed during the run: another file was put in its place");
    }
    if (expected && (expected->size != state_.size || expected->mtime_ns != state_.mtime_ns)) {
        ::close(fd_);
        fd_ = -1;
        throw DataError(path_, 0, 0,
                        "the file changed during the run: it is now " + std::to_string(state_.size) +
                            " bytes long and was " + std::to_string(expected->size) +
                            (expected->size == state_.size ? " (rewritten)" : "") + " when it was first opened");
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    buf_.resize(std::max<size_t>(block_size, 64) + 1 + kPad);
    fields_.reserve(64);
    try {
        refill();
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
    if (end_ >= 3 && std::memcmp(buf_.data(), "\xEF\xBB\xBF", 3) == 0) {
        pos_ = 3;
        start_offset_ = 3;
    }
    // Old Mac line ends: a carriage return alone ends the first line. Such
    // carriage returns are read as line feeds (they are one byte each, so
    // offsets stay those of the file).
    const char* b = buf_.data();
    const char* first = static_cast<const char*>(std::memchr(b, '\r', end_));
    if (first && first + 1 < b + end_ && first[1] != '\n' && !std::memchr(b, '\n', size_t(first - b))) {
        cr_lines_ = true;
        std::replace(buf_.begin(), buf_.begin() + long(end_), '\r', '\n');
    }
}

CsvReader::~CsvReader() {
    if (fd_ >= 0) ::close(fd_);
}

// Keeps the bytes from pos_ on, moves them to the front and reads more behind
// them; the buffer grows only when a single record does not fit.
void CsvReader::refill() {
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        base_ += pos_;
        end_ -= pos_;
        pos_ = 0;
    }
    size_t cap = buf_.size() - 1 - kPad;
    if (end_ >= cap) {
        // One record fills the buffer: grow it, but never far past the limit.
        if (end_ > record_limit_) too_long();
        cap = std::min(cap * 2, std::max(cap, record_limit_) + 1);
        buf_.resize(cap + 1 + kPad);
    }
    const size_t from = end_;
    while (end_ < cap && !eof_) {
        size_t want = cap - end_;
        if (state_.regular) {
            // No further than the file's size when it was opened.
            const uint64_t at = base_ + end_;
            want = at >= state_.size ? 0 : size_t(std::min<uint64_t>(want, state_.size - at));
            if (want == 0) {
                eof_ = true;
                break;
            }
        }
        ssize_t n = ::read(fd_, buf_.data() + end_, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw DataError(path_, 0, 0, std::string("cannot read the file: ") + std::strerror(errno));
        }
        if (n == 0) eof_ = true;
        end_ += size_t(n);
    }
    buf_[end_] = '\n';  // sentinel: every scan for a line end stops here
    check_text(from);
    if (cr_lines_) std::replace(buf_.begin() + long(from), buf_.begin() + long(end_), '\r', '\n');
    if (eof_ && state_.regular) check_unchanged();
}

// The line of buffer position `at` (at or after pos_).
long CsvReader::line_at(size_t at) const {
    return next_line_ + long(std::count(buf_.begin() + long(pos_), buf_.begin() + long(at), '\n'));
}

// Refuses what is not text: a compressed file, NUL bytes (binary data, or
// text in UTF-16). `from` is where the bytes just read begin.
void CsvReader::check_text(size_t from) {
    const char* b = buf_.data();
    if (base_ + from == 0 && end_ >= 2) {
        const char* kind = nullptr;
        if (uint8_t(b[0]) == 0x1F && uint8_t(b[1]) == 0x8B) kind = "gzip";
        if (end_ >= 4 && std::memcmp(b, "PK\x03\x04", 4) == 0) kind = "zip";
        if (kind)
            throw DataError(path_, 0, 0, std::string("this is not a text file: it is compressed (") + kind +
                                             "); decompress it first");
    }
    if (const void* nul = std::memchr(b + from, '\0', end_ - from)) {
        const size_t at = size_t(static_cast<const char*>(nul) - b);
        size_t line_start = at;
        while (line_start > pos_ && b[line_start - 1] != '\n') --line_start;
        throw DataError(path_, line_at(at), long(at - line_start) + 1,
                        "this is not a text file: it holds a NUL byte (binary data, or text in UTF-16?)");
    }
}

// At the end of what the reader knows of a regular file: whether the file is
// still as it was when opened.
void CsvReader::check_unchanged() const {
    const FileState now = state_of(fd_);
    if (now.size == state_.size && now.mtime_ns == state_.mtime_ns) return;
    const long line = line_at(end_);
    std::string what;
    if (now.size < state_.size)
        what = "it was cut short (" + std::to_string(now.size) + " bytes, " + std::to_string(state_.size) +
               " when it was opened)";
    else if (now.size > state_.size)
        what = "it grew (" + std::to_string(now.size) + " bytes, " + std::to_string(state_.size) +
               " when it was opened)";
    else
        what = "it was rewritten (its modification time changed)";
    throw DataError(path_, line, 0,
                    "the file changed while it was being read: " + what +
                        "; the rows read so far end here, and the results would not be those of one file");
}

void CsvReader::seek(uint64_t offset, long line) {
    if (offset >= base_ && offset <= base_ + end_) {
        pos_ = size_t(offset - base_);
    } else {
        if (::lseek(fd_, off_t(offset), SEEK_SET) < 0)
            throw DataError(path_, 0, 0, std::string("cannot seek in the file: ") + std::strerror(errno));
        base_ = offset;
        end_ = pos_ = 0;
        eof_ = false;
        refill();
    }
    next_line_ = line;
    fields_.clear();
}

bool CsvReader::next() {
    for (;;) {
        Parse r = parse();
        if (r == Parse::Ok) return true;
        if (r == Parse::End) return false;
        refill();
    }
}

// Parses the record at pos_. NeedMore when the buffer ends inside it (nothing
// has been changed then; the caller refills and parses again).
CsvReader::Parse CsvReader::parse() {
    char* const b = buf_.data();
    char* const end = b + end_;
    const char d = delim_;
    char* p = b + pos_;

    // Skip empty lines.
    for (;;) {
        if (p == end) {
            if (!eof_) return Parse::NeedMore;
            pos_ = end_;
            fields_.clear();
            return Parse::End;
        }
        if (*p == '\n') {
            ++p, ++next_line_;
            pos_ = size_t(p - b);
            continue;
        }
        if (*p == '\r' && p + 1 < end && p[1] == '\n') {
            p += 2, ++next_line_;
            pos_ = size_t(p - b);
            continue;
        }
        if (*p == '\r' && p + 1 == end) {
            if (!eof_) return Parse::NeedMore;
            p = end;  // a lone carriage return at the end of the file
            pos_ = end_;
            continue;
        }
        break;
    }

    fields_.clear();
    escaped_.clear();
    long newlines = 0;
    rec_pos_ = pos_;
    rec_line_ = next_line_;

#ifdef __SSE2__
    // Fast path for a record without quotes: find delimiters and the line end
    // 16 bytes at a time. A quote sends the record to the general loop below.
    {
        const __m128i vd = _mm_set1_epi8(d), vn = _mm_set1_epi8('\n'), vq = _mm_set1_epi8('"');
        const char* s = p;
        const char* q = p;
        for (;;) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            const unsigned nl = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vn)));
            // The bytes up to the first line end (or the sentinel) of these 16:
            // what lies after it belongs to the next record, or is no data.
            const unsigned upto = nl ? nl ^ (nl - 1) : 0xFFFFu;
            if (unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vq))) & upto) goto general;
            unsigned delims = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vd))) & upto;
            while (delims) {
                const char* at = q + __builtin_ctz(delims);
                delims &= delims - 1;
                fields_.emplace_back(s, size_t(at - s));
                s = at + 1;
            }
            if (nl) {
                // The line end, or the sentinel at the end of the data.
                const char* at = q + __builtin_ctz(nl);
                if (at == end && !eof_) return Parse::NeedMore;
                size_t n = size_t(at - s);
                if (n > 0 && s[n - 1] == '\r') --n;
                fields_.emplace_back(s, n);
                p = const_cast<char*>(at == end ? at : at + 1);
                goto done;
            }
            q += 16;
        }
    general:
        fields_.clear();
    }
#endif

    for (;;) {
        if (*p == '"') {
            char* q = p + 1;
            bool doubled = false;
            for (;;) {
                q = static_cast<char*>(std::memchr(q, '"', size_t(end - q)));
                if (!q) {
                    if (!eof_) return Parse::NeedMore;
                    fail(p, "a quoted value is not closed: the file ends inside it");
                }
                if (q + 1 == end && !eof_) return Parse::NeedMore;
                if (q + 1 < end && q[1] == '"') {
                    doubled = true;
                    q += 2;
                    continue;
                }
                break;
            }
            newlines += std::count(p + 1, q, '\n');
            if (doubled) escaped_.emplace_back(uint32_t(fields_.size()), p + 1);
            fields_.emplace_back(p + 1, size_t(q - p - 1));
            char* a = q + 1;
            if (a < end && *a == d) {
                p = a + 1;
                continue;
            }
            if (a == end) {  // end of file (the sentinel is not data)
                p = a;
                break;
            }
            if (*a == '\n') {
                p = a + 1;
                break;
            }
            if (*a == '\r') {
                if (a + 1 == end && !eof_) return Parse::NeedMore;
                if (a + 1 == end) {
                    p = a + 1;
                    break;
                }
                if (a[1] == '\n') {
                    p = a + 2;
                    break;
                }
            }
            fail(a, "unexpected text after the closing quote of a quoted value");
        }
        char* s = p;
        while (*p != d && *p != '\n') ++p;
        if (p == end) {
            if (!eof_) return Parse::NeedMore;
            size_t n = size_t(p - s);
            if (n > 0 && s[n - 1] == '\r') --n;
            fields_.emplace_back(s, n);
            break;
        }
        if (*p == d) {
            fields_.emplace_back(s, size_t(p - s));
            ++p;
            continue;
        }
        size_t n = size_t(p - s);
        if (n > 0 && s[n - 1] == '\r') --n;
        fields_.emplace_back(s, n);
        ++p;
        break;
    }

#ifdef __SSE2__
done:
#endif
    // Undouble the quotes of quoted values into scratch_ (the buffer stays as
    // read, so that a record can be parsed again after a seek).
    if (!escaped_.empty()) {
        size_t total = 0;
        for (auto [i, raw] : escaped_) total += fields_[i].size();
        scratch_.clear();
        scratch_.reserve(total);  // no reallocation below: the views stay valid
        for (auto [i, raw] : escaped_) {
            std::string_view f = fields_[i];
            size_t start = scratch_.size();
            for (size_t j = 0; j < f.size(); ++j) {
                scratch_ += f[j];
                if (f[j] == '"') ++j;  // the second quote of a pair
            }
            fields_[i] = std::string_view(scratch_.data() + start, scratch_.size() - start);
        }
    }

    rec_offset_ = base_ + rec_pos_;
    if (size_t(p - (b + rec_pos_)) > record_limit_) too_long();
    pos_ = size_t(p - b);
    next_line_ += 1 + newlines;
    return Parse::Ok;
}

std::pair<long, long> CsvReader::locate_ptr(const char* at) const {
    const char* b = buf_.data() + rec_pos_;
    long line = rec_line_;
    const char* line_start = b;
    for (const char* c = b; c < at; ++c)
        if (*c == '\n') ++line, line_start = c + 1;
    long column = 1;
    for (const char* c = line_start; c < at; ++c)
        if ((uint8_t(*c) & 0xC0) != 0x80) ++column;
    return {line, column};
}

// Where the text of field i starts in the buffer (its raw text for a value
// whose quotes were undoubled), including an opening quote.
std::pair<long, long> CsvReader::locate(size_t i) const {
    if (fields_.empty()) return {rec_line_, 1};
    size_t k = std::min(i, fields_.size() - 1);
    const char* at = fields_[k].data();
    size_t len = fields_[k].size();
    for (auto [j, raw] : escaped_)
        if (j == k) {
            at = raw;
            len = fields_[k].size() + size_t(std::count(fields_[k].begin(), fields_[k].end(), '"'));
        }
    const char* b = buf_.data();
    bool quoted = at > b + rec_pos_ && at[-1] == '"';
    if (i < fields_.size()) return locate_ptr(quoted ? at - 1 : at);
    return locate_ptr(at + len + (quoted ? 1 : 0));
}

// The record at pos_ is longer than the limit: an error at its first line.
[[noreturn]] void CsvReader::too_long() const {
    throw DataError(path_, next_line_, 1,
                    "the record is longer than " + std::to_string(record_limit_) +
                        " bytes, the longest a data set may hold; if the file is right, raise the "
                        "limit with the host option MAXRECORD (as in --option MAXRECORD=64M)");
}

[[noreturn]] void CsvReader::fail(const char* at, std::string what) const {
    auto [line, column] = locate_ptr(at);
    throw DataError(path_, line, column, std::move(what));
}

}  // namespace kiv::data
