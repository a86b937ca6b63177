// Data set name resolution.
#include "kiv/data/library.h"

#include <dirent.h>
#include <sys/stat.h>

#include "kiv/data/error.h"
#include "kiv/text.h"

namespace kiv::data {

namespace {

// Follows symbolic links, as stat does; a failed stat, such as for a missing path, gives false
// rather than an error.
bool is_dir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An empty dir or "." leaves the file name bare, and a trailing slash is not doubled:
// join("data/", "a.csv") and join("data", "a.csv") both give "data/a.csv".
std::string join(const std::string& dir, std::string_view file) {
    if (dir.empty() || dir == ".") return std::string(file);
    return dir.back() == '/' ? dir + std::string(file) : dir + "/" + std::string(file);
}

// Accepts 1 to max ASCII letters, digits and underscores that do not start with a digit. With max
// 8, "lib_2" passes, while "2lib" and "library10" fail.
bool valid_name(std::string_view s, size_t max) {
    if (s.empty() || s.size() > max) return false;
    if (s[0] >= '0' && s[0] <= '9') return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// The member's file in `dir`: NAME.csv or NAME.tsv, matched without regard to
// case when there is no exact match. Empty when there is none.
std::string find_member(const std::string& dir, std::string_view member) {
    // Exact spellings are tried first: the name as given before its lower-case form, and .csv
    // before .tsv. The folder is listed only when none of these exists.
    for (const char* ext : {".csv", ".tsv"}) {
        for (const std::string& m : {std::string(member), lower(member)}) {
            std::string p = join(dir, m + ext);
            if (is_file(p)) return p;
        }
    }
    std::string want_csv = lower(member) + ".csv", want_tsv = lower(member) + ".tsv";
    std::string found;
    // While listing, a .csv match stops the scan at once. A .tsv match is kept only if nothing was
    // found before it, and a later .csv still replaces it.
    if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string l = lower(e->d_name);
            if (l == want_csv || (l == want_tsv && found.empty())) {
                found = join(dir, e->d_name);
                if (l == want_csv) break;
            }
        }
        ::closedir(d);
    }
    return found;
}

}  // namespace

Library::Library(std::string work, std::string program_dir)
    : work_(std::move(work)), program_dir_(std::move(program_dir)) {}

bool Library::assign(std::string_view name, std::string folder) {
    // Names are keyed in lower case, so "Cancer" and "CANCER" are one library. WORK is refused
    // because folder() answers it from work_.
    if (!valid_name(name, 8) || lower(name) == "work") return false;
    folders_[lower(name)] = std::move(folder);
    // A name is a folder or a database library, not both: each assignment erases the other kind,
    // which resolve() relies on.
    databases_.erase(lower(name));
    return true;
}

bool Library::assign_database(std::string_view name, std::string conninfo) {
    if (!valid_name(name, 8) || lower(name) == "work") return false;
    databases_[lower(name)] = std::move(conninfo);
    folders_.erase(lower(name));
    return true;
}

std::string Library::database(std::string_view name) const {
    auto it = databases_.find(lower(name));
    return it == databases_.end() ? std::string() : it->second;
}

std::string Library::folder(std::string_view name) const {
    std::string key = lower(name);
    if (key == "work") return work_;
    auto it = folders_.find(key);
    return it == folders_.end() ? std::string() : it->second;
}

DataSetLocation Library::resolve(std::string_view name, bool quoted) const {
    if (quoted) {
        // Absolute paths are used as they are. Relative ones are joined to the program folder, so
        // "data/a" with program folder "/p" becomes "/p/data/a".
        std::string path = !name.empty() && name[0] == '/' ? std::string(name) : join(program_dir_, name);
        // The dot is sought only after the last slash, so "/p/v1.2/study" may gain ".csv" while
        // "study.txt" never does. With no slash, npos + 1 wraps to 0 and the whole path is
        // searched.
        if (!is_file(path)) {
            // A path without an extension may leave out ".csv".
            if (path.find('.', path.find_last_of('/') + 1) == std::string::npos && is_file(path + ".csv"))
                path += ".csv";
            else
                throw DataError(path, 0, 0, "data set \"" + std::string(name) + "\" does not exist");
        }
        return {path, std::string(name)};
    }
    // Without a dot the library is WORK. Otherwise the text before the first dot is the library
    // and the rest is the member, so in "a.b.c" the member "b.c" fails validation.
    std::string_view lib = "work", member = name;
    if (size_t dot = name.find('.'); dot != std::string_view::npos) {
        lib = name.substr(0, dot);
        member = name.substr(dot + 1);
    }
    std::string display = upper(lib) + "." + upper(member);
    // Members may have up to 32 characters, unlike the 8 of library names. The library part is not
    // validated here; an unknown one simply has no folder.
    if (!valid_name(member, 32))
        throw DataError("", 0, 0, "\"" + std::string(name) + "\" is not a valid data set name");
    std::string dir = folder(lib);
    // A database library has no folder, so it is reported here rather than as unassigned.
    if (dir.empty() && !database(lib).empty())
        throw DataError("", 0, 0, "data set " + display + " is in a database library: it is read through the step");
    if (dir.empty())
        throw DataError("", 0, 0, "library " + upper(lib) + " is not assigned (data set " + display + ")");
    if (!is_dir(dir))
        throw DataError(dir, 0, 0, "the folder of library " + upper(lib) + " does not exist");
    std::string path = find_member(dir, member);
    if (path.empty())
        throw DataError(join(dir, std::string(member) + ".csv"), 0, 0,
                        "data set " + display + " does not exist");
    return {path, display};
}

std::unique_ptr<DataSet> Library::open(std::string_view name, bool quoted) const {
    DataSetLocation loc = resolve(name, quoted);
    return DataSet::open(loc.path, loc.display_name);
}

}  // namespace kiv::data
