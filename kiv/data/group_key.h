// The BY variables of a data set: a BY group's key (its BY values), how a
// row compares with it, and the texts of the sort error.
#pragma once
#include <string>
#include <vector>

#include "kiv/data/error.h"
#include "kiv/data/row_source.h"
#include "kiv/data/variable.h"

namespace kiv::data {

struct KeyPart {
    std::string raw;   // the field as read
    double num = 0;    // numeric variables
    std::string text;  // character variables, without trailing blanks
};
using GroupKey = std::vector<KeyPart>;

class ByOrder {
public:
    ByOrder(const std::vector<Variable>& vars, const std::string& data_set) : vars_(vars), data_set_(data_set) {}

    void set(std::vector<ByVar> by, bool notsorted) {
        by_ = std::move(by);
        notsorted_ = notsorted;
    }
    const std::vector<ByVar>& by() const { return by_; }
    bool notsorted() const { return notsorted_; }

    // The key of r's current record.
    void set_key(const RowSource& r, GroupKey& key) const;
    // Whether r's current record belongs to the group of `key`; throws the
    // sort error when it comes before it (unless NOTSORTED).
    bool same_group(const RowSource& r, const GroupKey& key) const {
        size_t where = 0;
        const int c = compare_row(r, key, &where);
        if (c < 0 && !notsorted_) throw unsorted(r, key, where);
        return c == 0;
    }
    // Compares two keys in the BY order: <0, 0, >0.
    int compare_keys(const GroupKey& a, const GroupKey& b) const;
    // "BY DESCENDING year sex NOTSORTED"
    std::string list_text() const;

private:
    // The first difference of r's current record from `key`, BY variable by
    // variable, signed for the sort direction, and its position.
    int compare_row(const RowSource& r, const GroupKey& key, size_t* where) const;
    DataError unsorted(const RowSource& r, const GroupKey& key, size_t where) const;
    std::string key_text(const GroupKey& key) const;

    const std::vector<Variable>& vars_;
    const std::string& data_set_;
    std::vector<ByVar> by_;
    bool notsorted_ = false;
};

}  // namespace kiv::data
