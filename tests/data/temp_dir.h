// A temporary folder for a test's data files, removed with the test.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kivdata-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Writes `text` (bytes as given) into the file `name`; returns its path.
    std::string write(const std::string& name, const std::string& text) const {
        std::string p = (path_ / name).string();
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};
