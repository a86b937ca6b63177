// The data set services (abi/services.def, vectors 212 and 48): each a few
// lines over the running step's StepData, DataSet and BindingSet.
#include <cstring>
#include <stdexcept>

#include "abi/records.h"
#include "kiv/data/step_data.h"
#include "kiv/services/declarations.h"

// The definitions below must match the service list exactly: a differing
// signature would be an overload, and taking its address ambiguous.
static_assert(sizeof(&kiv_xbynext) + sizeof(&kiv_xbyrwnd) + sizeof(&kiv_xbysync) +
              sizeof(&kiv_xybyget) + sizeof(&kiv_xyvget) + sizeof(&kiv_xbylist) +
              sizeof(&kiv_xvfind) + sizeof(&kiv_xvgetd) + sizeof(&kiv_xvgete) +
              sizeof(&kiv_xvgeti) + sizeof(&kiv_xvsele) + sizeof(&kiv_xvallvr) +
              sizeof(&kiv_xffile) + sizeof(&kiv_xoinfo) + sizeof(&kiv_xofprc) + sizeof(&kiv_xvname) > 0);

using namespace kiv::data;

namespace {

// The running step's data sets. A service called with none open is an
// internal error, as a handle that is no open data set is.
StepData& step_data() {
    StepData* store = StepData::current();
    if (store == nullptr)
        throw std::logic_error("a data set service was called with a handle that is not an open data set");
    return *store;
}

DataSet& data_set(void* handle) { return step_data().data_set(handle); }
BindingSet& binding_set(void* handle) { return step_data().binding_set(handle); }

// Runs a service body; a DataError goes to the step's events.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const DataError& e) {
        if (StepData* store = StepData::current(); store != nullptr && store->events() != nullptr)
            store->events()->data_error(e);
        throw;
    }
}

}  // namespace

// Advances to the next BY group. leave_row is called before next_group moves on, and at_group is
// given the new group together with the same code the module gets back.
int kiv_xbynext(uint64_t, void* data) {
    return guarded([&] {
        StepData& store = step_data();
        DataSet& ds = store.data_set(data);
        store.leave_row();
        int r = ds.next_group();
        store.at_group(ds, r);
        return r;
    });
}

// The third argument is ignored. Rewinding always returns 0; a failure can only arrive as a thrown
// DataError.
int kiv_xbyrwnd(uint64_t, void* data, int) {
    return guarded([&] {
        data_set(data).rewind_group();
        return 0;
    });
}

// The reference data set's sync is called with the study data set as its argument, and its code is
// passed straight back to the module.
int kiv_xbysync(uint64_t, void* data, void* refdata) {
    return guarded([&] { return data_set(refdata).sync(data_set(data)); });
}

// Each call reads one row. *row gets the data set handle itself while a row was read and null once
// next_row has none. The return code is 0 either way. at_row is called before the read.
int kiv_xybyget(uint64_t, void* data, void** row) {
    return guarded([&] {
        StepData& store = step_data();
        DataSet& ds = store.data_set(data);
        store.at_row(ds);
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

// The reference data set matches the study data set's BY variables, and match_by's code is
// returned unchanged.
int kiv_xbylist(uint64_t, void* data, void* refdata) {
    return guarded([&] { return data_set(refdata).match_by(data_set(data)); });
}

// The name need not be null-terminated: exactly length bytes are used, and a negative length looks
// up an empty name. The number is both stored, when a pointer is given, and returned.
int kiv_xvfind(uint64_t, void* data, const char* name, int length, int* number, int) {
    int n = data_set(data).find(std::string_view(name, size_t(length > 0 ? length : 0)));
    if (number) *number = n;
    return n;
}

int kiv_xvgetd(uint64_t, void* binding, int number, int, void* destination, int length, int mode, int, int) {
    return guarded([&] {
        BindingSet& b = binding_set(binding);
        // Only numbers in 1..variable_count are checked here: a character variable longer than
        // kMaxValueBytes is refused before bind is tried. Any other number goes to bind as given.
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
        // Code 6 is turned into a DataError that names the variable. Every other code, 0 included,
        // goes back to the module.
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
    // Code 1 comes back before anything is opened. Otherwise the binding's address becomes the
    // handle that xvgetd and xvgete are later called with.
    if (count < 0 || !binding) return 1;
    BindingSet& b = step_data().open_binding(data, count);
    *binding = &b;
    return 0;
}

int kiv_xvsele(uint64_t, void* data) {
    // Only checks that the handle names an open data set. The lookup throws otherwise, and nothing
    // else is selected.
    data_set(data);
    return 0;
}

int kiv_xvallvr(uint64_t, void* data, int* count) {
    int n = data_set(data).variable_count();
    if (count) *count = n;
    return n;
}

// Returns 1 at the first number outside 1..variable_count, e.g. 0 or variable_count + 1. A count
// of 0 or less checks nothing and returns 0.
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
        // The name is padded with blanks to the record's width and cut when longer. name_length is
        // the number of bytes copied, not the full name's length. out must have room for a whole
        // KivDataSetInfo.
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
    // Any other item returns 1 and leaves out untouched.
    return 1;
}

int kiv_xofprc(uint64_t, void*, int, int) {
    // Reads go through xybyget, which reports its errors itself.
    return 0;
}

int kiv_xvname(uint64_t, void* data, int number, void* descriptor) {
    return data_set(data).describe(number, static_cast<KivVarDesc*>(descriptor)) ? 0 : 1;
}
