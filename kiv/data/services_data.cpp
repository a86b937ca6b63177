// The data set services: each a few lines over DataSet and BindingSet.
#include "kiv/data/services_data.h"

#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "abi/records.h"
#include "kiv/data/dsoptions.h"
#include "kiv/runner/service_decls.h"

// The definitions below must match the service list exactly: a differing
// signature would be an overload, and taking its address ambiguous.
static_assert(sizeof(&kiv_xbynext) && sizeof(&kiv_xbyrwnd) && sizeof(&kiv_xbysync) &&
              sizeof(&kiv_xybyget) && sizeof(&kiv_xyvget) && sizeof(&kiv_xbylist) &&
              sizeof(&kiv_xvfind) && sizeof(&kiv_xvgetd) && sizeof(&kiv_xvgete) &&
              sizeof(&kiv_xvgeti) && sizeof(&kiv_xvsele) && sizeof(&kiv_xvallvr) &&
              sizeof(&kiv_xffile) && sizeof(&kiv_xoinfo) && sizeof(&kiv_xofprc) && sizeof(&kiv_xvname));

namespace kiv::data {

namespace {

// Per BY group: the bound values of up to 8 MiB of rows are kept, so that the
// group's second reading (and with the read-ahead the first too) is a replay.
constexpr size_t kGroupCacheBytes = size_t(8) << 20;

// Live handles: the data sets of every open store and their binding sets.
std::unordered_set<const void*> g_data_sets;
std::unordered_set<const void*> g_bindings;
DataErrorHandler g_handler = nullptr;
GroupHandler g_group_handler = nullptr;

// The last handle found open: the row services are called twice per row with
// the same handle, so most checks need no set lookup. Cleared when a data set
// closes.
const void* g_last_data_set = nullptr;

// The data set of the last xybyget, and the study's current BY group (see
// current_location). Cleared when the step's data sets close.
const DataSet* g_row_set = nullptr;
std::vector<std::pair<std::string, std::string>> g_by;
int64_t g_group = 0;

DataSet& data_set(void* handle) {
    if (handle != g_last_data_set || handle == nullptr) {
        if (!g_data_sets.count(handle))
            throw std::logic_error("a data set service was called with a handle that is not an open data set");
        g_last_data_set = handle;
    }
    return *static_cast<DataSet*>(handle);
}

BindingSet& binding_set(void* handle) {
    if (!g_bindings.count(handle))
        throw std::logic_error("a binding service was called with a handle that is not a binding set");
    return *static_cast<BindingSet*>(handle);
}

// Runs a service body; a DataError goes to the handler.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const DataError& e) {
        if (g_handler) g_handler(e);
        throw;
    }
}

}  // namespace

StepData::~StepData() {
    g_last_data_set = nullptr;
    g_row_set = nullptr;
    g_by.clear();
    g_group = 0;
    for (auto& ds : open_) {
        g_data_sets.erase(ds.get());
        // Binding sets die with their data set.
        for (auto it = g_bindings.begin(); it != g_bindings.end();) {
            if (static_cast<const BindingSet*>(*it)->owner() == ds.get())
                it = g_bindings.erase(it);
            else
                ++it;
        }
    }
}

void* StepData::open(std::string_view name, bool quoted) { return adopt(library_.open(name, quoted)); }

void* StepData::adopt(std::unique_ptr<DataSet> ds) {
    DataSet* p = ds.get();
    // The procedure reads each BY group twice; the second reading replays
    // the first from memory when the group fits.
    p->set_group_cache(kGroupCacheBytes);
    open_.push_back(std::move(ds));
    g_data_sets.insert(p);
    return p;
}

void StepData::set_by(void* handle, const std::vector<int>& numbers, const std::vector<bool>& descending,
                      bool notsorted) {
    std::vector<ByVar> by;
    for (size_t i = 0; i < numbers.size(); ++i)
        by.push_back({numbers[i], i < descending.size() && descending[i]});
    data_set(handle).set_by(std::move(by), notsorted);
}

DataSet* data_set_of(void* handle) {
    return g_data_sets.count(handle) ? static_cast<DataSet*>(handle) : nullptr;
}

RowLocation current_location() {
    RowLocation where;
    where.group = g_group;
    where.by = g_by;
    if (g_row_set != nullptr && g_data_sets.count(g_row_set) && g_row_set->has_row()) {
        where.line = g_row_set->row_line();
        if (where.line > 0) {
            where.data_set = g_row_set->name();
            std::string path = g_row_set->path();
            options_source_line(std::string(path), path, where.line);  // a data set made by its options
            const size_t slash = path.find_last_of('/');
            where.file = slash == std::string::npos ? path : path.substr(slash + 1);
        }
    }
    return where;
}

void set_data_error_handler(DataErrorHandler handler) { g_handler = handler; }
void set_group_handler(GroupHandler handler) { g_group_handler = handler; }

}  // namespace kiv::data

using namespace kiv::data;

int kiv_xbynext(uint64_t, void* data) {
    return guarded([&] {
        DataSet& ds = data_set(data);
        g_row_set = nullptr;
        int r = ds.next_group();
        if (r > 0) {
            ++g_group;
            g_by = ds.by_values();
        } else {
            g_by.clear();
        }
        if (r > 0 && g_group_handler) g_group_handler(ds);
        return r;
    });
}

int kiv_xbyrwnd(uint64_t, void* data, int) {
    return guarded([&] {
        data_set(data).rewind_group();
        return 0;
    });
}

int kiv_xbysync(uint64_t, void* data, void* refdata) {
    return guarded([&] { return data_set(refdata).sync(data_set(data)); });
}

int kiv_xybyget(uint64_t, void* data, void** row) {
    return guarded([&] {
        DataSet& ds = data_set(data);
        g_row_set = &ds;
        *row = ds.next_row() ? data : nullptr;
        return 0;
    });
}

int kiv_xyvget(uint64_t, void* data) {
    return guarded([&] {
        data_set(data).fetch();
        return 0;
    });
}

int kiv_xbylist(uint64_t, void* data, void* refdata) {
    return guarded([&] { return data_set(refdata).match_by(data_set(data)); });
}

int kiv_xvfind(uint64_t, void* data, const char* name, int length, int* number, int) {
    int n = data_set(data).find(std::string_view(name, size_t(length > 0 ? length : 0)));
    if (number) *number = n;
    return n;
}

int kiv_xvgetd(uint64_t, void* binding, int number, int, void* destination, int length, int mode, int, int) {
    return guarded([&] {
        BindingSet& b = binding_set(binding);
        if (const DataSet& ds = *b.owner(); number >= 1 && number <= ds.variable_count()) {
            // Tables hold character values of up to kMaxValueBytes bytes.
            const Variable& v = ds.variable(number);
            if (v.type == VarType::Character && v.length > DataSet::kMaxValueBytes)
                throw DataError(ds.path(), 0, 0,
                                "variable " + v.name + " of data set " + ds.name() + " has values of " +
                                    std::to_string(v.length) + " bytes; a variable the procedure uses may " +
                                    "have values of at most " + std::to_string(DataSet::kMaxValueBytes) +
                                    " bytes, the longest a table can show");
        }
        int code = b.bind(number, destination, length, mode);
        if (code == 6) {
            const DataSet& ds = *b.owner();
            const Variable& v = ds.variable(number);
            std::string why;
            if (v.text_line > 0)
                why = ": line " + std::to_string(v.text_line) + " has \"" + v.text_value + "\"";
            else
                why = " (its schema declares it character)";
            throw DataError(ds.path(), 0, 0,
                            "variable " + v.name + " of data set " + ds.name() +
                                " is character, but is needed as a number" + why);
        }
        return code;
    });
}

int kiv_xvgete(uint64_t, void* binding) {
    binding_set(binding).close();
    return 0;
}

int kiv_xvgeti(uint64_t, void* data, int count, void** binding) {
    if (count < 0 || !binding) return 1;
    BindingSet& b = data_set(data).open_binding(count);
    g_bindings.insert(&b);
    *binding = &b;
    return 0;
}

int kiv_xvsele(uint64_t, void* data) {
    data_set(data);
    return 0;
}

int kiv_xvallvr(uint64_t, void* data, int* count) {
    int n = data_set(data).variable_count();
    if (count) *count = n;
    return n;
}

int kiv_xffile(uint64_t, void* data, int, const int* numbers, int count) {
    const DataSet& ds = data_set(data);
    for (int i = 0; i < count; ++i)
        if (numbers[i] < 1 || numbers[i] > ds.variable_count()) return 1;
    return 0;
}

int kiv_xoinfo(uint64_t, void* data, int item, void* out) {
    const DataSet& ds = data_set(data);
    if (item == kInfoNameRecord) {
        KivDataSetInfo info;
        std::memset(info.name, ' ', sizeof info.name);
        size_t n = std::min(ds.name().size(), sizeof info.name);
        std::memcpy(info.name, ds.name().data(), n);
        info.name_length = int16_t(n);
        std::memcpy(out, &info, sizeof info);
        return 0;
    }
    if (item == kInfoStatus) {  // 1: the data set is open and readable
        int32_t status = 1;
        std::memcpy(out, &status, sizeof status);
        return 0;
    }
    return 1;
}

int kiv_xofprc(uint64_t, void*, int, int) {
    // Reads go through xybyget, which reports its errors itself.
    return 0;
}

int kiv_xvname(uint64_t, void* data, int number, void* descriptor) {
    return data_set(data).describe(number, static_cast<KivVarDesc*>(descriptor)) ? 0 : 1;
}
