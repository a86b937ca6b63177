// Helpers the fuzz targets share: a private folder for the files an input
// becomes, and splitting an input into its parts.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace kivfuzz {

// A folder of this process's own, made once (in /dev/shm when there is one:
// the targets write their files for every input).
inline const std::filesystem::path& work_folder() {
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
        tmpl += "/kivfuzz-XXXXXX";
        char* d = mkdtemp(tmpl.data());
        if (d == nullptr) std::abort();
        std::filesystem::path p(d);
        std::atexit([] { std::error_code ec; std::filesystem::remove_all(work_folder(), ec); });
        return p;
    }();
    return dir;
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) std::abort();
}

// Splits an input at each line "%%" (the separator "\n%%\n"); the first part
// may also start the input with "%%\n".
inline std::vector<std::string_view> split_parts(std::string_view input) {
    std::vector<std::string_view> parts;
    static constexpr std::string_view kSep = "\n%%\n";
    if (input.substr(0, 3) == "%%\n") {
        parts.push_back({});
        input.remove_prefix(3);
    }
    while (true) {
        size_t at = input.find(kSep);
        if (at == std::string_view::npos) break;
        parts.push_back(input.substr(0, at + 1));  // the part keeps its last line end
        input.remove_prefix(at + kSep.size());
    }
    parts.push_back(input);
    return parts;
}

}  // namespace kivfuzz
