// Library: where data sets are found. A one-level name "study" is study.csv
// (or study.tsv) in the work folder; a two-level name "lib.study" is in the
// folder assigned to library "lib"; a quoted name is a path relative to the
// program's folder. Library names, like data set names, are case-insensitive.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "kiv/data/dataset.h"

namespace kiv::data {

// Where a data set lives and how messages name it.
struct DataSetLocation {
    std::string path;          // the file
    std::string display_name;  // "WORK.STUDY", "CANCER.US2000", or the quoted path
};

class Library {
public:
    // `work` holds one-level names; `program_dir` anchors quoted paths.
    explicit Library(std::string work = ".", std::string program_dir = ".");

    void set_work(std::string folder) { work_ = std::move(folder); }
    void set_program_dir(std::string folder) { program_dir_ = std::move(folder); }
    const std::string& work() const { return work_; }

    // Assigns (or reassigns) a library name to a folder. The name must be a
    // valid name (letters, digits, underscores; not starting with a digit; at
    // most 8 characters); returns false otherwise. WORK cannot be assigned.
    bool assign(std::string_view name, std::string folder);
    // The folder of a library; empty when the name is not assigned.
    std::string folder(std::string_view name) const;
    // Assigns a library name to a PostgreSQL database (a libpq connection
    // string): its members are the database's tables and views. False for
    // a name assign() would refuse.
    bool assign_database(std::string_view name, std::string conninfo);
    // The connection string of a database library; empty for any other name.
    std::string database(std::string_view name) const;

    // Finds the file of a data set name ("study" or "lib.study"), or of a
    // quoted path when `quoted` is set. Throws DataError when the library is
    // not assigned, its folder does not exist or the file is not there.
    DataSetLocation resolve(std::string_view name, bool quoted = false) const;

    // resolve() and DataSet::open().
    std::unique_ptr<DataSet> open(std::string_view name, bool quoted = false) const;

private:
    std::string work_;
    std::string program_dir_;
    std::map<std::string, std::string> folders_;    // by lower-case name
    std::map<std::string, std::string> databases_;  // connection strings, by lower-case name
};

}  // namespace kiv::data
