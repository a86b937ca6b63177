// The rows read so far, shown on standard error while a data set is read:
// "WORK.DEATHS: 3145728 rows read", written over itself every 2^20 rows.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace kiv::data {

class Progress {
public:
    static constexpr int64_t kStep = int64_t(1) << 20;

    bool on = false;

    // Counts rows read (after the opening scan).
    void add(int64_t rows) { at(read_ += rows); }
    // Shows `rows` when another step of rows has been read.
    void at(int64_t rows) {
        if (on && rows >= next_) show(rows);
    }
    // Clears the line if anything was shown.
    void done() {
        if (!shown_) return;
        std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }
    // From the first step again (after the opening scan).
    void reset() { next_ = kStep; }
    void set_name(const std::string& name) { name_ = name; }

private:
    void show(int64_t rows) {
        std::fprintf(stderr, "\r%s: %lld rows read", name_.c_str(), static_cast<long long>(rows));
        shown_ = true;
        next_ = rows + kStep;
        std::fflush(stderr);
    }
    std::string name_;
    int64_t read_ = 0;
    int64_t next_ = kStep;
    bool shown_ = false;
};

}  // namespace kiv::data
