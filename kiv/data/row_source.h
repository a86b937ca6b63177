// RowSource: where a data set's records come from. A record is a list of
// text fields; the first record names the variables. A source can go back to
// a record it has read (by the position it gave for it) and can open another
// cursor on the same data, which the read-ahead thread and the parallel
// opening scan read with. CsvRows reads a CSV or TSV file; a source of
// another kind implements the same few calls.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/data/csv_reader.h"

namespace kiv::data {

class RowSource {
public:
    // Where a record is: an offset the source understands and the line that
    // messages name (0 when the record has no line of its own).
    struct Position {
        uint64_t offset = 0;
        long line = 0;
    };

    virtual ~RowSource() = default;

    // Reads the next record; false at the end. Throws DataError for a record
    // that cannot be read.
    virtual bool next() = 0;
    // The fields of the current record; valid until next() or seek().
    const std::vector<std::string_view>& fields() const { return *fields_; }
    // True when the buffer behind every field may be read at least 16 bytes
    // past the field's start (fast number parsing).
    virtual bool fields_padded() const { return false; }
    // The current record's position, and that of the record next() reads.
    virtual Position position() const = 0;
    virtual Position next_position() const = 0;
    // Makes next() read the record at a position position() returned.
    virtual void seek(Position at) = 0;
    // Line and column (1-based) where field i of the current record starts,
    // or where the record ends when i == fields().size().
    virtual std::pair<long, long> locate(size_t i) const = 0;
    // The name messages give the source (a file's path).
    virtual const std::string& path() const = 0;
    // Another cursor on the same data, positioned at the start; it checks
    // that the data is still what this one read.
    virtual std::unique_ptr<RowSource> another() const = 0;

    // Cutting the records after `from` into up to `parts` pieces of at least
    // `min_bytes` each, to be scanned on threads: the start position of each
    // piece after the first (a cursor from another(), seeked there with line
    // 1, reads on from the first record at or after it; its lines count from
    // that piece's start). Empty when the source cannot be cut.
    virtual std::vector<uint64_t> cut(uint64_t from, unsigned parts, size_t min_bytes) const {
        (void)from, (void)parts, (void)min_bytes;
        return {};
    }
    // The offset just past the last record (the end of a piece).
    virtual uint64_t end_offset() const { return ~uint64_t(0); }

    // Direct reading of plain records (optional; the opening scan uses it):
    // the delimited text from the next record on that the source holds in
    // memory, line ends as read, readable 16 bytes past its end. A caller
    // that has walked whole lines of it moves past them with skip(), and
    // next() reads on from there. False when the source has no such text.
    struct Text {
        const char* data = nullptr;
        size_t size = 0;
        uint64_t offset = 0;      // of data[0]
        char delimiter = ',';
        size_t record_limit = 0;  // the longest record accepted, line end included
    };
    virtual bool text(Text& t) const {
        (void)t;
        return false;
    }
    virtual void skip(size_t bytes, long lines) { (void)bytes, (void)lines; }

    size_t size() const { return fields_->size(); }
    std::string_view operator[](size_t i) const { return (*fields_)[i]; }
    long line() const { return position().line; }

protected:
    // Where the fields of the current record are (read for every field, so
    // not through a virtual call): set by the source once.
    const std::vector<std::string_view>* fields_ = nullptr;
};

// The records of a CSV file (comma-separated, or tab-separated).
class CsvRows final : public RowSource {
public:
    CsvRows(const std::string& path, char delimiter, const FileState* expected = nullptr,
            size_t block_size = CsvReader::kBlockSize)
        : reader_(path, delimiter, block_size, expected), block_size_(block_size) {
        fields_ = &reader_.fields();
    }

    bool next() override { return reader_.next(); }
    bool fields_padded() const override { return reader_.fields_padded(); }
    Position position() const override { return {reader_.offset(), reader_.line()}; }
    Position next_position() const override { return {reader_.next_offset(), reader_.next_line()}; }
    void seek(Position at) override { reader_.seek(at.offset, at.line); }
    std::pair<long, long> locate(size_t i) const override { return reader_.locate(i); }
    const std::string& path() const override { return reader_.path(); }
    std::unique_ptr<RowSource> another() const override {
        return std::make_unique<CsvRows>(reader_.path(), reader_.delimiter(), &reader_.file_state(), block_size_);
    }
    std::vector<uint64_t> cut(uint64_t from, unsigned parts, size_t min_bytes) const override;
    uint64_t end_offset() const override { return reader_.file_state().size; }
    bool text(Text& t) const override {
        const std::string_view u = reader_.unread();
        t = {u.data(), u.size(), reader_.next_offset(), reader_.delimiter(), reader_.limit()};
        return true;
    }
    void skip(size_t bytes, long lines) override { reader_.skip(bytes, lines); }

private:
    CsvReader reader_;
    size_t block_size_;
};

}  // namespace kiv::data
