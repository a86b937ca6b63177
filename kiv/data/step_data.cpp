// The data sets open in one step and where the procedure is reading them.
#include "kiv/data/step_data.h"

#include <stdexcept>

#include "kiv/data/spill.h"
#include "kiv/text.h"

namespace kiv::data {

namespace {

// Per BY group: the bound values of up to 8 MiB of rows are kept, so that the
// group's second reading (and with the read-ahead the first too) is a replay.
constexpr size_t kGroupCacheBytes = size_t(8) << 20;

}  // namespace

StepData::StepData(const Library& library, StepEvents* events)
    : library_(library), events_(events), previous_(current_) {
    current_ = this;
}

StepData::~StepData() {
    if (current_ == this) current_ = previous_;
}

void* StepData::open(std::string_view name, bool quoted) { return adopt(library_.open(name, quoted)); }

void* StepData::adopt(std::unique_ptr<DataSet> ds) {
    DataSet* p = ds.get();
    // The procedure reads each BY group twice; the second reading replays
    // the first from memory when the group fits.
    p->set_group_cache(kGroupCacheBytes);
    // A bigger group is kept compactly coded in a temporary file for its
    // second reading.
    p->set_spill_folder(spill_folder());
    open_.push_back(std::move(ds));
    data_sets_.insert(p);
    return p;
}

void StepData::set_by(void* handle, const std::vector<int>& numbers, const std::vector<bool>& descending,
                      bool notsorted) {
    std::vector<ByVar> by;
    for (size_t i = 0; i < numbers.size(); ++i)
        by.push_back({numbers[i], i < descending.size() && descending[i]});
    data_set(handle).set_by(std::move(by), notsorted);
}

DataSet* StepData::find(const void* handle) const {
    return data_sets_.count(handle) ? static_cast<DataSet*>(const_cast<void*>(handle)) : nullptr;
}

DataSet& StepData::look_up(void* handle) {
    if (!data_sets_.count(handle))
        throw std::logic_error("a data set service was called with a handle that is not an open data set");
    last_data_set_ = handle;
    return *static_cast<DataSet*>(handle);
}

BindingSet& StepData::binding_set(void* handle) {
    if (!bindings_.count(handle))
        throw std::logic_error("a binding service was called with a handle that is not a binding set");
    return *static_cast<BindingSet*>(handle);
}

BindingSet& StepData::open_binding(void* handle, int count) {
    BindingSet& b = data_set(handle).open_binding(count);
    bindings_.insert(&b);
    return b;
}

void StepData::at_group(const DataSet& ds, int positioned) {
    if (positioned > 0) {
        ++group_;
        by_ = ds.by_values();
    } else {
        by_.clear();
    }
    if (positioned > 0 && events_ != nullptr) events_->new_group(ds);
}

RowLocation StepData::location() const {
    RowLocation where;
    where.group = group_;
    where.by = by_;
    if (row_set_ != nullptr && data_sets_.count(row_set_) && row_set_->has_row()) {
        where.line = row_set_->row_line();
        if (where.line > 0) {
            where.data_set = row_set_->name();
            where.file = file_name(row_set_->path());
        }
    }
    return where;
}

DataSet* data_set_of(void* handle) {
    const StepData* store = StepData::current();
    return store != nullptr ? store->find(handle) : nullptr;
}

}  // namespace kiv::data
