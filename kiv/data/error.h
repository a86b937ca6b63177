// DataError: the one exception the data layer throws. It names the file and,
// where it helps, the line and column of the offending text.
#pragma once
#include <stdexcept>
#include <string>

namespace kiv::data {

class DataError : public std::runtime_error {
public:
    // line and column are 1-based; 0 leaves them out of the message.
    DataError(std::string file, long line, long column, std::string what)
        : std::runtime_error(compose(file, line, column, what)),
          file_(std::move(file)), line_(line), column_(column), what_(std::move(what)) {}

    const std::string& file() const { return file_; }
    long line() const { return line_; }
    long column() const { return column_; }
    // The description without the location.
    const std::string& detail() const { return what_; }

private:
    static std::string compose(const std::string& file, long line, long column,
                               const std::string& what) {
        std::string m = file;
        if (line > 0) {
            m += ", line " + std::to_string(line);
            if (column > 0) m += ", column " + std::to_string(column);
        }
        if (!m.empty()) m += ": ";
        return m + what;
    }

    std::string file_;
    long line_;
    long column_;
    std::string what_;
};

}  // namespace kiv::data
