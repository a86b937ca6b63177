// CsvReader: a streaming reader of delimited text (RFC 4180 quoting, "\n",
// "\r\n" or "\r" line ends, optional UTF-8 byte order mark). It reads the file in big
// blocks with read(2) and hands out the fields of one record at a time as
// string_views into its buffer: no allocation per record, memory bounded by
// the block size and the longest record. Every record's byte offset is known,
// so a caller can seek back to a record and read on from there.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::data {

// What a file was like when a reader opened it.
struct FileState {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtime_ns = 0;
    bool regular = false;
};

class CsvReader {
public:
    static constexpr size_t kBlockSize = size_t(1) << 20;

    // Opens `path`; throws DataError when it cannot be opened, when it is not
    // a text file (compressed, or holding NUL bytes), and, given `expected`
    // (another reader's file_state()), when the file is no longer the one
    // that reader opened: another file in its place, or changed since.
    //
    // A regular file is read only up to the size it had when opened; at that
    // point the reader checks that the file has neither been cut short, nor
    // grown, nor rewritten meanwhile, and throws DataError naming the line
    // where the data it knows ends if it has.
    CsvReader(std::string path, char delimiter, size_t block_size = kBlockSize,
              const FileState* expected = nullptr);
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // Reads the next record; false at the end of the file. Empty lines are
    // skipped. Throws DataError on an unterminated quote or on text after a
    // closing quote.
    bool next();

    // The fields of the current record; valid until the next call of next()
    // or seek().
    const std::vector<std::string_view>& fields() const { return fields_; }
    size_t size() const { return fields_.size(); }
    // True when every field of the current record lies in the read buffer
    // (no quotes were undoubled into separate storage); the buffer may then
    // be read at least 16 bytes past the start of any field.
    bool fields_padded() const { return escaped_.empty(); }
    std::string_view operator[](size_t i) const { return fields_[i]; }

    // Byte offset and first physical line (1-based) of the current record.
    uint64_t offset() const { return rec_offset_; }
    long line() const { return rec_line_; }
    // Byte offset and line of the record that next() will read (or of blank
    // lines before it).
    uint64_t next_offset() const { return base_ + pos_; }
    long next_line() const { return next_line_; }
    // Byte offset and line of the first record after the byte order mark.
    uint64_t start_offset() const { return start_offset_; }

    // Positions the reader so that next() reads the record at `offset`, which
    // must be a record's offset as returned by offset(); `line` is its line.
    void seek(uint64_t offset, long line);

    // Line and column (1-based, in characters) where field i of the current
    // record starts, or where the record ends when i == size().
    std::pair<long, long> locate(size_t i) const;

    // The bytes read into memory from the next record on (carriage returns
    // already read as line feeds in a file with such line ends), for a caller
    // that walks plain records itself; they may be read 16 bytes past their
    // end. skip() then moves past the first `bytes` of them, which end at a
    // line end and hold `lines` lines; the current record is then none.
    std::string_view unread() const { return {buf_.data() + pos_, end_ - pos_}; }
    void skip(size_t bytes, long lines) {
        pos_ += bytes;
        next_line_ += lines;
        fields_.clear();
        escaped_.clear();
    }
    // The longest record this reader accepts (see set_record_limit).
    size_t limit() const { return record_limit_; }

    const std::string& path() const { return path_; }
    char delimiter() const { return delim_; }
    const FileState& file_state() const { return state_; }

    // The longest record readers opened from now on accept (bytes, line end
    // included); a longer one is an error at its first line, found before
    // the buffer grows past it. The host option MAXRECORD sets it.
    static void set_record_limit(size_t bytes);
    static size_t record_limit();

private:
    enum class Parse { Ok, NeedMore, End };
    Parse parse();
    void refill();
    [[noreturn]] void fail(const char* at, std::string what) const;
    [[noreturn]] void too_long() const;
    std::pair<long, long> locate_ptr(const char* at) const;
    void check_text(size_t from);
    void check_unchanged() const;
    long line_at(size_t at) const;

    std::string path_;
    char delim_;
    int fd_ = -1;
    std::vector<char> buf_;     // data plus one sentinel byte
    size_t end_ = 0;            // valid bytes in buf_
    size_t pos_ = 0;            // start of the next record in buf_
    uint64_t base_ = 0;         // file offset of buf_[0]
    long next_line_ = 1;        // line at pos_
    bool eof_ = false;          // nothing more to read from the file
    uint64_t start_offset_ = 0;
    FileState state_;           // the file when opened
    bool cr_lines_ = false;     // lines end with a carriage return alone: read as line feeds
    size_t record_limit_;       // see set_record_limit

    size_t rec_pos_ = 0;        // current record in buf_
    uint64_t rec_offset_ = 0;
    long rec_line_ = 0;
    std::vector<std::string_view> fields_;
    std::vector<std::pair<uint32_t, const char*>> escaped_;  // fields with doubled quotes, raw text
    std::string scratch_;            // their texts with the quotes undoubled
};

}  // namespace kiv::data
