// The host's data set services (abi/services.def, vectors 212 and 48) on top
// of DataSet, and the per-step store of open data sets whose addresses are
// the handles the module passes back.
//
// Wiring, in the step runner:
//   StepData data(library);                 // per step (StepContext::host_data)
//   void* h = data.open("cancer.deaths", false);   // DATA=, REFDATA= (throws DataError)
//   data.set_by(h, numbers, descending, notsorted); // the BY statement
//   set_data_error_handler(...);            // once: log the error, end the step with kExitData
//
// A DataError inside a service goes to the handler, which is expected not to
// return (it ends the step); without a handler, or if it returns, the
// DataError propagates to the caller.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abi/records.h"
#include "kiv/data/dataset.h"
#include "kiv/data/error.h"
#include "kiv/data/library.h"

namespace kiv::data {

// The data sets open in one step. Handles stay valid until the store is
// destroyed with the step.
class StepData {
public:
    explicit StepData(const Library& library) : library_(library) {}
    ~StepData();
    StepData(const StepData&) = delete;
    StepData& operator=(const StepData&) = delete;

    // Opens a data set by name (or quoted path); its handle. Throws DataError.
    void* open(std::string_view name, bool quoted);
    // Takes an open data set into the store; its handle.
    void* adopt(std::unique_ptr<DataSet> ds);
    // Sets the BY variables of a data set (numbers from 1; `descending` may be
    // empty or hold one flag per variable).
    void set_by(void* handle, const std::vector<int>& numbers, const std::vector<bool>& descending,
                bool notsorted);

private:
    const Library& library_;
    std::vector<std::unique_ptr<DataSet>> open_;
};

// The data set behind a handle; null when it is not one of an open store.
DataSet* data_set_of(void* handle);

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
RowLocation current_location();

using DataErrorHandler = void (*)(const DataError&);
void set_data_error_handler(DataErrorHandler handler);

// Called each time xbynext positions a data set on a new BY group (the host
// heads that group's output with its BY line).
using GroupHandler = void (*)(const DataSet&);
void set_group_handler(GroupHandler handler);

}  // namespace kiv::data

// The services; the hidden word V*2^32+S comes first.
int kiv_xbynext(uint64_t vs, void* data);
int kiv_xbyrwnd(uint64_t vs, void* data, int how);
int kiv_xbysync(uint64_t vs, void* data, void* refdata);
int kiv_xybyget(uint64_t vs, void* data, void** row);
int kiv_xyvget(uint64_t vs, void* data);
int kiv_xbylist(uint64_t vs, void* data, void* refdata);
int kiv_xvfind(uint64_t vs, void* data, const char* name, int length, int* number, int zero);
int kiv_xvgetd(uint64_t vs, void* binding, int number, int zero, void* destination, int length, int mode,
               int zero2, int zero3);
int kiv_xvgete(uint64_t vs, void* binding);
int kiv_xvgeti(uint64_t vs, void* data, int count, void** binding);
int kiv_xvsele(uint64_t vs, void* data);
int kiv_xvallvr(uint64_t vs, void* data, int* count);
int kiv_xffile(uint64_t vs, void* data, int code, const int* numbers, int count);
int kiv_xoinfo(uint64_t vs, void* data, int item, void* out);
int kiv_xofprc(uint64_t vs, void* data, int status, int flag);
int kiv_xvname(uint64_t vs, void* data, int number, void* descriptor);
