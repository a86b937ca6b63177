// The report folder as one transaction. A run checks and locks the folder
// before it computes anything, writes its new set into a private folder beside
// it, and publishes that set in one step by exchanging the two folders; the
// earlier set is removed afterwards.
//
// Beside OUT, in its parent folder:
//   .OUT.kiv-lock          the lock file (empty; flock, kept between runs)
//   .OUT.kiv-tmp-PID-XXXXXX  a run's new set while it is written, then the
//                          earlier set until it is removed; left only by a
//                          killed run, and removed by the next run on OUT
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kiv::render {

// One file of a report: its name inside the folder ("results.json",
// "plots/step1-rate.svg", "tables/step1-StdRate.csv") and its bytes.
struct ReportFile {
    std::string name;
    std::string content;
};

class ReportFolder {
public:
    // Checks `out`, creating its parent folders when missing, and locks it;
    // when another run holds the lock, calls `on_wait` once and waits for it.
    // Removes the temporaries that killed runs left beside `out`.
    // Throws std::runtime_error, with a message naming the folder, when `out`
    // cannot be used: it is a file or a symbolic link, it holds anything that
    // is not part of a report (so that a whole folder of other files is never
    // replaced), or its parent cannot be created or written.
    explicit ReportFolder(const std::filesystem::path& out, const std::function<void()>& on_wait = {});
    ~ReportFolder();  // releases the lock
    ReportFolder(const ReportFolder&) = delete;
    ReportFolder& operator=(const ReportFolder&) = delete;

    const std::filesystem::path& path() const { return out_; }

    // Makes `files` the whole content of the folder in one step. Throws
    // std::runtime_error naming the file when the new set cannot be written;
    // then the earlier set stays as it was and no temporary is left. Returns
    // false when the new set is published but the earlier one could not be
    // removed (the next run removes it).
    // SIGINT, SIGTERM and SIGHUP are held while publishing: one that arrives
    // before the exchange removes the new set unpublished, one that arrives
    // after lets the publishing finish; then the signal takes effect.
    // `at_step`, for tests, is called at each step with its name: "created",
    // "written" (after each file), "complete", "exchanged", "removed".
    bool publish(const std::vector<ReportFile>& files,
                 const std::function<void(const char* step)>& at_step = {});

private:
    void check() const;

    std::filesystem::path out_;  // as given, without trailing separators
    std::string name_;           // the folder's own name in its parent
    int parent_fd_ = -1;
    int lock_fd_ = -1;
};

}  // namespace kiv::render
