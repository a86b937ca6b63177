// Records narrowed by data set options, and records held in memory.
#include "kiv/data/option_rows.h"

#include "kiv/data/scan.h"

namespace kiv::data {

bool OptionRows::next() {
    const Shape& s = *shape_;
    while (inner_->next()) {
        // The field count is checked before the WHERE= test, so a malformed record is an error
        // even when it would have been dropped.
        if (inner_->size() != s.inner_columns) field_count_error(*inner_, s.inner_columns);
        if (s.keep && !s.keep(*inner_)) continue;
        if (!s.all_columns) {
            const std::vector<std::string_view>& f = inner_->fields();
            chosen_.clear();
            for (size_t c : s.columns) chosen_.push_back(f[c]);
        }
        return true;
    }
    return false;
}

bool TableRows::next() {
    if (next_ >= table_->size()) return false;
    // position() is the index of the record just read and next_position() the one after it, so
    // seeking to a position rereads from that row.
    current_ = next_++;
    row_.clear();
    for (const std::string& f : (*table_)[size_t(current_)]) row_.push_back(f);
    return true;
}

}  // namespace kiv::data
