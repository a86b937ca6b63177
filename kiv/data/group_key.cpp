// BY group keys: comparing rows with a group's BY values, the sort error.
#include "kiv/data/group_key.h"

#include "abi/missing.h"

namespace kiv::data {

// The key has one part per BY variable; raw keeps the field as read so compare_row can take an
// identical field as equal without decoding it.
void ByOrder::set_key(const RowSource& r, GroupKey& key) const {
    key.resize(by_.size());
    for (size_t k = 0; k < by_.size(); ++k) {
        const size_t col = size_t(by_[k].number - 1);
        std::string_view f = r[col];
        KeyPart& p = key[k];
        p.raw.assign(f);
        if (vars_[col].type == VarType::Numeric)
            p.num = numeric_field(r, col, f, vars_[col]);
        else
            p.text.assign(strip_trailing(f));
    }
}

// An identical raw field is equal at once; otherwise numeric fields compare by value and character
// fields without trailing blanks, so "ab" and "ab  " are equal.
int ByOrder::compare_row(const RowSource& r, const GroupKey& key, size_t* where) const {
    for (size_t k = 0; k < by_.size(); ++k) {
        const size_t col = size_t(by_[k].number - 1);
        std::string_view f = r[col];
        const KeyPart& p = key[k];
        if (same_text(f, p.raw)) continue;
        int c;
        if (vars_[col].type == VarType::Numeric) {
            c = compare_numbers(numeric_field(r, col, f, vars_[col]), p.num);
        } else {
            int d = strip_trailing(f).compare(p.text);
            // Reduces compare's result to -1, 0 or 1.
            c = (d > 0) - (d < 0);
        }
        if (c != 0) {
            *where = k;
            // DESCENDING flips the sign, so a negative result always means the row sorts before
            // the key. With DESCENDING region, key "North" and row "East": c = -1 is returned as
            // 1, so the row is in order.
            return by_[k].descending ? -c : c;
        }
    }
    return 0;
}

// Only the decoded parts are compared; raw is not used here.
int ByOrder::compare_keys(const GroupKey& a, const GroupKey& b) const {
    for (size_t k = 0; k < by_.size(); ++k) {
        int c;
        if (vars_[size_t(by_[k].number - 1)].type == VarType::Numeric) {
            c = compare_numbers(a[k].num, b[k].num);
        } else {
            int d = a[k].text.compare(b[k].text);
            c = (d > 0) - (d < 0);
        }
        if (c != 0) return by_[k].descending ? -c : c;
    }
    return 0;
}

// The error of a row whose BY values go against the sort order.
DataError ByOrder::unsorted(const RowSource& r, const GroupKey& key, size_t where) const {
    GroupKey row;
    // The row's key is rebuilt only to print its values. The location is the field of the first BY
    // variable that differs.
    set_key(r, row);
    auto [line, column] = r.locate(size_t(by_[where].number - 1));
    return DataError(r.path(), line, column,
                     "data set " + data_set_ + " is not sorted by " + list_text() + ": " + key_text(row) +
                         " follows " + key_text(key));
}

std::string ByOrder::key_text(const GroupKey& key) const {
    std::string out;
    // Stops at the shorter of by_ and key.
    for (size_t k = 0; k < by_.size() && k < key.size(); ++k) {
        const Variable& v = vars_[size_t(by_[k].number - 1)];
        if (k) out += ' ';
        out += v.name + "=" + (v.type == VarType::Numeric ? format_number(key[k].num) : key[k].text);
    }
    return out;
}

std::string ByOrder::list_text() const {
    std::string out = "BY";
    for (const ByVar& b : by_) {
        out += b.descending ? " DESCENDING " : " ";
        out += vars_[size_t(b.number - 1)].name;
    }
    if (notsorted_) out += " NOTSORTED";
    return out;
}

}  // namespace kiv::data
