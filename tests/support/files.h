// Files for tests: temporary folders, and reading and writing whole files.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kivtest {

// A new, empty folder in the system's temporary folder, named prefix-XXXXXX;
// it stays until the test removes it.
inline std::filesystem::path make_temp_dir(const std::string& prefix = "kivtest") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
    return tmpl;
}

// The bytes of a file ("" when it cannot be read).
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes `text` (bytes as given) into the file, creating its folder.
inline void write_file(const std::filesystem::path& p, const std::string& text) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A temporary folder removed with the object.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kivtest") : path_(make_temp_dir(prefix)) {}
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Writes `text` into the file `name` of the folder; returns its path.
    std::string write(const std::string& name, const std::string& text) const {
        write_file(path_ / name, text);
        return (path_ / name).string();
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

}  // namespace kivtest
