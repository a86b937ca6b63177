// Data sets of database libraries in a step.
//
// The parser opens DATA= and REFDATA= before the step's statements are
// known: a database data set then gets a stand-in with its variables and no
// rows. Once the statements are parsed, read() fetches the rows of each
// (ordered by the BY variables) and puts the real data set in place of the
// stand-in in the parse result. The study data (DATA=) is summed on the
// server instead, one row per BY x GROUP x STRATA key, when the procedure
// needs only the sums of its rows and its row checks hold on every row.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "abi/records.h"
#include "kiv/data/dsoptions.h"
#include "kiv/data/postgres.h"
#include "kiv/data/step_data.h"

namespace kiv::runner {

class DatabaseSets {
public:
    // Opens member `member` of database library `library` (connection
    // string `conninfo`), with its data set options when `options` is not
    // null; the stand-in's handle in `data`. Throws DataError, OptionError.
    void* open(data::StepData& data, const std::string& conninfo, const std::string& library,
               const std::string& member, const data::DataSetOptions* options);
    // Reads every data set opened since the last call, as the parsed step
    // wants it. Throws DataError, OptionError.
    void read(data::StepData& data, KivParseResult* result);

private:
    struct Pending {
        std::unique_ptr<data::DbTable> table;
        bool has_options = false;
        data::DataSetOptions options;
        void* handle = nullptr;   // the stand-in
    };
    std::unique_ptr<data::DataSet> read_rows(Pending& p, const std::vector<data::DbOrder>& order);
    // The summed data set, or null (and `why` says why) when the sums could
    // differ from reading every row.
    std::unique_ptr<data::DataSet> read_sums(Pending& p, const KivParseResult* result,
                                             const std::vector<data::DbOrder>& order, std::string& why);
    std::vector<Pending> pending_;
};

}  // namespace kiv::runner
