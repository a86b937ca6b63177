// The optional sidecar NAME.schema.json beside a data set: per variable a
// type, a label and a value format.
//
//   {"variables": {"agegrp": {"type": "numeric", "label": "Age group",
//                             "format": {"width": 5, "values": {"1": "<1"},
//                                        "other": "older"}}}}
#pragma once
#include <map>
#include <optional>
#include <string>

#include "kiv/data/values.h"

namespace kiv::data {

enum class VarType { Numeric = 1, Character = 2 };

struct SchemaFormat {
    std::optional<int> width;
    std::map<std::string, std::string> values;  // value text -> label
    std::optional<std::string> other;
};

struct SchemaVariable {
    std::string name;  // as written in the schema
    std::optional<VarType> type;
    std::optional<std::string> label;
    std::optional<SchemaFormat> format;
};

struct Schema {
    std::map<std::string, SchemaVariable> variables;  // by lower-case name
};

// Reads a schema file; throws DataError naming the file on bad JSON or on an
// entry of the wrong kind.
Schema read_schema(const std::string& path);

// The schema sidecar of a data file: "dir/study.csv" -> "dir/study.schema.json".
std::string schema_path_for(const std::string& data_path);

}  // namespace kiv::data
