// Reference matching: a reference data set follows the BY groups of the
// study data set, by the BY variables the two share.
#include "kiv/data/dataset.h"

namespace kiv::data {

// Returns 0 when the study shares none of its BY variables with this data set, 1 when it shares
// some but not all, and 2 when it shares all; a shared variable of another type throws. For
// example, a study BY A B with only A here gives 1.
int DataSet::match_by(const DataSet& study) {
    std::vector<ByVar> mine;
    for (const ByVar& b : study.by()) {
        const Variable& sv = study.variable(b.number);
        int k = find(sv.name);
        // A name that find() gives 0 for is passed over, so mine keeps the shared variables in the
        // study's order.
        if (k == 0) continue;
        if (variable(k).type != sv.type)
            throw DataError(path(), 0, 0,
                            "BY variable " + sv.name + " is " +
                                (sv.type == VarType::Numeric ? "numeric" : "character") +
                                " in data set " + study.name_ + " but " +
                                (sv.type == VarType::Numeric ? "character" : "numeric") +
                                " in data set " + name_);
        mine.push_back({k, b.descending});
    }
    int result = mine.empty() ? 0 : mine.size() < study.by().size() ? 1 : 2;
    if (result == 1) {
        // Some but not all: no BY order is kept here, and sync() throws on this result.
        set_by({}, false);
    } else {
        set_by(std::move(mine), study.notsorted());
    }
    // These are what sync() compares to tell whether the study, its BY list or its notsorted flag
    // changed since this match.
    matched_ = &study;
    matched_by_ = study.by();
    matched_notsorted_ = study.notsorted();
    matched_result_ = result;
    return result;
}

int DataSet::sync(const DataSet& study) {
    auto same_by = [&] {
        if (matched_by_.size() != study.by().size() || matched_notsorted_ != study.notsorted()) return false;
        for (size_t k = 0; k < matched_by_.size(); ++k)
            if (matched_by_[k].number != study.by()[k].number ||
                matched_by_[k].descending != study.by()[k].descending)
                return false;
        return true;
    };
    if (matched_ != &study || !same_by()) match_by(study);
    if (matched_result_ == 1)
        throw DataError(path(), 0, 0,
                        "data set " + name_ + " has some of the BY variables of data set " +
                            study.name_ + " but not all");
    if (by().empty()) {  // the whole data set serves every group
        if (in_group_) {
            rewind_group();
        } else {
            restart();
            next_group();
        }
        return 0;
    }
    // The study has no current group, or its key has another length: there is no group to follow,
    // so 1.
    if (!study.in_group_ || study.key_.size() != by().size()) return 1;
    // Already on the study's group: it is only replayed.
    if (in_group_ && order_.compare_keys(key_, study.key_) == 0) {
        rewind_group();
        return 0;
    }
    // Forward from here (the usual case: both sorted alike), then once more
    // from the start.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) restart();
        while (next_group() > 0) {
            int c = order_.compare_keys(key_, study.key_);
            if (c == 0) return 0;
            // Sorted alike, a key past the study's means the group lies behind, so the second pass
            // starts over; a notsorted data set is walked to its end.
            if (c > 0 && !notsorted()) break;
        }
    }
    return 1;
}

}  // namespace kiv::data
