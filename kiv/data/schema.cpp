// Reading the schema sidecar with nlohmann-json.
#include "kiv/data/schema.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "kiv/data/error.h"
#include "kiv/text.h"

namespace kiv::data {

Schema read_schema(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DataError(path, 0, 0, "cannot open the schema file");
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(in);
    } catch (const nlohmann::json::out_of_range& e) {
        // a number too big for a double, as 1e400
        throw DataError(path, 0, 0, std::string("the schema holds a number out of range: ") + e.what());
    } catch (const nlohmann::json::exception& e) {
        throw DataError(path, 0, 0, std::string("the schema is not valid JSON: ") + e.what());
    }
    // Builds, but does not throw, the error, so each check below can write `throw bad(...)` with
    // the file path already attached.
    auto bad = [&](const std::string& what) { return DataError(path, 0, 0, what); };
    if (!j.is_object()) throw bad("the schema must be a JSON object");
    Schema schema;
    auto vars = j.find("variables");
    if (vars == j.end()) return schema;
    if (!vars->is_object()) throw bad("\"variables\" must be an object");
    for (auto& [name, v] : vars->items()) {
        std::string where = "variable " + name + ": ";
        if (!v.is_object()) throw bad(where + "its entry must be an object");
        SchemaVariable sv;
        sv.name = name;
        if (auto t = v.find("type"); t != v.end()) {
            // A type that is not a string becomes the empty text and so reaches the error branch.
            // Case is ignored, so "Numeric" is accepted as numeric.
            std::string type = t->is_string() ? lower(t->get<std::string>()) : "";
            if (type == "numeric")
                sv.type = VarType::Numeric;
            else if (type == "character")
                sv.type = VarType::Character;
            else
                throw bad(where + "\"type\" must be \"numeric\" or \"character\"");
        }
        if (auto l = v.find("label"); l != v.end()) {
            if (!l->is_string()) throw bad(where + "\"label\" must be a string");
            sv.label = l->get<std::string>();
        }
        if (auto f = v.find("format"); f != v.end()) {
            if (!f->is_object()) throw bad(where + "\"format\" must be an object");
            SchemaFormat sf;
            if (auto w = f->find("width"); w != f->end()) {
                // The kind and range are checked before `get<int>`, so the narrowing to int cannot
                // overflow. For example, 300 or 2.5 are rejected here instead of being converted.
                if (!w->is_number_integer() || w->get<int64_t>() < 1 || w->get<int64_t>() > 256)
                    throw bad(where + "the format's \"width\" must be a whole number from 1 to 256");
                sf.width = w->get<int>();
            }
            if (auto vals = f->find("values"); vals != f->end()) {
                if (!vals->is_object()) throw bad(where + "the format's \"values\" must be an object");
                // Keys are kept exactly as written, because they are compared with value text, not
                // with variable names.
                for (auto& [key, label] : vals->items()) {
                    if (!label.is_string())
                        throw bad(where + "the label of value \"" + key + "\" must be a string");
                    sf.values[key] = label.get<std::string>();
                }
            }
            if (auto o = f->find("other"); o != f->end()) {
                if (!o->is_string()) throw bad(where + "the format's \"other\" must be a string");
                sf.other = o->get<std::string>();
            }
            sv.format = std::move(sf);
        }
        // Names are keyed in lower case, so "AgeGrp" and "agegrp" collide and are rejected as a
        // duplicate, while sv.name keeps the spelling from the schema.
        std::string key = lower(name);
        if (schema.variables.count(key)) throw bad(where + "it is described twice");
        schema.variables.emplace(std::move(key), std::move(sv));
    }
    return schema;
}

std::string schema_path_for(const std::string& data_path) {
    const size_t slash = data_path.find_last_of('/');
    const size_t dot = data_path.find_last_of('.');
    // A dot counts as an extension only after the last slash. So "dir.v2/study" gives
    // "dir.v2/study.schema.json", and "study" gives "study.schema.json".
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_extension ? data_path.substr(0, dot) : data_path) + ".schema.json";
}

}  // namespace kiv::data
