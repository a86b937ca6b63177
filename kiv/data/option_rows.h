// OptionRows: the records of another source as data set options narrow
// them: only the records a WHERE= condition keeps, with the fields of the
// variables that remain after KEEP= and DROP=, in their order. Rows left out
// are skipped while reading, before BY grouping, the sort check and the
// opening scan see them; a record with the wrong number of fields is an
// error whether kept or not.
#pragma once
#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "kiv/data/row_source.h"

namespace kiv::data {

class OptionRows final : public RowSource {
public:
    // Decides on a record of the inner source (all its fields).
    using Keep = std::function<bool(const RowSource&)>;
    struct Shape {
        size_t inner_columns = 0;      // fields of an inner record
        Keep keep;                     // empty: every record
        std::vector<size_t> columns;   // the inner fields, in order
        bool all_columns = true;       // columns is 0, 1, ..., inner_columns - 1
    };

    OptionRows(std::unique_ptr<RowSource> inner, std::shared_ptr<const Shape> shape)
        : inner_(std::move(inner)), shape_(std::move(shape)) {
        fields_ = shape_->all_columns ? &inner_->fields() : &chosen_;
    }

    bool next() override;
    bool fields_padded() const override { return inner_->fields_padded(); }
    Position position() const override { return inner_->position(); }
    Position next_position() const override { return inner_->next_position(); }
    void seek(Position at) override { inner_->seek(at); }
    std::pair<long, long> locate(size_t i) const override {
        const std::vector<size_t>& c = shape_->columns;
        return inner_->locate(shape_->all_columns ? i : i < c.size() ? c[i] : inner_->size());
    }
    const std::string& path() const override { return inner_->path(); }
    std::unique_ptr<RowSource> another() const override {
        return std::make_unique<OptionRows>(inner_->another(), shape_);
    }
    std::vector<uint64_t> cut(uint64_t from, unsigned parts, size_t min_bytes) const override {
        return inner_->cut(from, parts, min_bytes);
    }
    uint64_t end_offset() const override { return inner_->end_offset(); }

private:
    std::unique_ptr<RowSource> inner_;
    std::shared_ptr<const Shape> shape_;
    std::vector<std::string_view> chosen_;   // the fields of the columns, when not all
};

}  // namespace kiv::data

namespace kiv::data {

// Records held in memory as texts (rows made by summing others): they have
// no line of their own, so messages about them name no line.
class TableRows final : public RowSource {
public:
    using Table = std::vector<std::vector<std::string>>;
    TableRows(std::shared_ptr<const Table> table, std::string path)
        : table_(std::move(table)), path_(std::move(path)) {
        fields_ = &row_;
    }

    bool next() override;
    Position position() const override { return {current_, 0}; }
    Position next_position() const override { return {next_, 0}; }
    void seek(Position at) override { next_ = at.offset; }
    std::pair<long, long> locate(size_t) const override { return {0, 0}; }
    const std::string& path() const override { return path_; }
    std::unique_ptr<RowSource> another() const override { return std::make_unique<TableRows>(table_, path_); }

private:
    std::shared_ptr<const Table> table_;
    std::string path_;
    uint64_t current_ = 0, next_ = 0;
    std::vector<std::string_view> row_;
};

}  // namespace kiv::data
