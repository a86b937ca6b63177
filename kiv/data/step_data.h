// The data sets open in one step: the store whose addresses are the handles
// the module passes back to the data set services (kiv/services/data.cpp),
// and where the procedure is reading them.
//
// Wiring, in the step runner:
//   StepData data(library, &events);        // per step (StepContext::host_data)
//   void* h = data.open("cancer.deaths", false);   // DATA=, REFDATA= (throws DataError)
//   data.set_by(h, numbers, descending, notsorted); // the BY statement
//
// The store of the running step is StepData::current(): the services receive
// only a handle, and find the step's store there.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "abi/records.h"
#include "kiv/data/dataset.h"
#include "kiv/data/error.h"
#include "kiv/data/library.h"

namespace kiv::data {

// Where the procedure is reading: the data set whose row is current (read
// last through xybyget) and that row's line, and the BY group of the study
// data (positioned last through xbynext). `group` numbers the BY groups of
// the step from 1; 0 outside a BY group. Without a current row, line is 0
// and data_set and file are empty.
struct RowLocation {
    std::string data_set;   // "WORK.MORTALITY"
    std::string file;       // the file's name without its folder: "mortality.csv"
    long line = 0;
    int64_t group = 0;
    std::vector<std::pair<std::string, std::string>> by;
};

// What the step's owner is told by the data set services.
class StepEvents {
public:
    virtual ~StepEvents() = default;
    // A DataError inside a data set service. Expected not to return (it ends
    // the step); if it returns, the DataError propagates to the caller.
    virtual void data_error(const DataError& e) = 0;
    // xbynext positioned a data set on a new BY group (the host heads that
    // group's output with its BY line).
    virtual void new_group(const DataSet& ds) = 0;
};

class StepData {
public:
    // `events` may be null: a DataError then propagates to the caller. The
    // new store is the current one until it is destroyed.
    explicit StepData(const Library& library, StepEvents* events = nullptr);
    ~StepData();
    StepData(const StepData&) = delete;
    StepData& operator=(const StepData&) = delete;

    // The store of the running step; null when none is open. (Inline: the
    // data set services ask for it on every row.)
    static StepData* current() { return current_; }

    // Opens a data set by name (or quoted path); its handle. Throws DataError.
    void* open(std::string_view name, bool quoted);
    // Takes an open data set into the store; its handle.
    void* adopt(std::unique_ptr<DataSet> ds);
    // Sets the BY variables of a data set (numbers from 1; `descending` may be
    // empty or hold one flag per variable).
    void set_by(void* handle, const std::vector<int>& numbers, const std::vector<bool>& descending,
                bool notsorted);

    void set_events(StepEvents* events) { events_ = events; }
    StepEvents* events() const { return events_; }

    // The data set behind a handle; null when it is not open in this store.
    DataSet* find(const void* handle) const;
    // The data set or binding set behind a handle of this store; a handle
    // that is none throws std::logic_error (an internal error, not a crash).
    DataSet& data_set(void* handle) {
        // The same handle as last time (every row asks): no lookup.
        if (handle == last_data_set_ && handle != nullptr) [[likely]] return *static_cast<DataSet*>(handle);
        return look_up(handle);
    }
    BindingSet& binding_set(void* handle);
    // Opens a binding set of `count` variables on a data set of the store.
    BindingSet& open_binding(void* handle, int count);

    // The reading position, as the row and BY-group services move it.
    void leave_row() { row_set_ = nullptr; }
    void at_row(const DataSet& ds) { row_set_ = &ds; }
    // After next_group() returned `positioned` (> 0 when on a new BY group).
    void at_group(const DataSet& ds, int positioned);
    RowLocation location() const;

private:
    static inline StepData* current_ = nullptr;
    const Library& library_;
    StepEvents* events_;
    StepData* previous_;  // the store that was current before this one
    std::vector<std::unique_ptr<DataSet>> open_;
    // Live handles: the open data sets and their binding sets.
    std::unordered_set<const void*> data_sets_;
    std::unordered_set<const void*> bindings_;
    // The last handle found open: the row services are called twice per row
    // with the same handle, so most checks need no set lookup.
    const void* last_data_set_ = nullptr;
    DataSet& look_up(void* handle);
    // The data set of the last xybyget, and the study's current BY group.
    const DataSet* row_set_ = nullptr;
    std::vector<std::pair<std::string, std::string>> by_;
    int64_t group_ = 0;
};

// The data set behind a handle of the current store; null when it is not one.
DataSet* data_set_of(void* handle);

}  // namespace kiv::data
