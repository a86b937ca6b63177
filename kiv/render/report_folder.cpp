// The report folder as one transaction: check and lock, write a private
// folder, exchange it with the report folder, remove the earlier set.
// Every name is reached through a descriptor of the parent folder, and no
// name is ever followed when it is a symbolic link. The files are not forced
// to disk (fsync would cost each run tens of milliseconds): the guarantees
// hold when the run is killed or fails; after a crash of the whole system
// the file system's own ordering decides.
#include "kiv/render/report_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kiv::render {
namespace {

std::string reason(int err) { return std::strerror(err); }

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// The files of a report, and what earlier versions of kiv left inside the
// folder while writing it (NAME.tmp-PID, plots.old.tmp-PID, .log.txt.tmp).
bool is_report_entry(const std::string& name) {
    static const char* const kNames[] = {"results.json", "listing.txt", "report.html", "log.txt", "plots",
                                         "tables"};
    for (const char* n : kNames)
        if (name == n) return true;
    if (name == ".log.txt.tmp") return true;
    const auto tag = name.rfind(".tmp-");
    if (tag == std::string::npos || tag + 5 == name.size()) return false;
    for (size_t i = tag + 5; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    const std::string base = name.substr(0, tag);
    if (base == "plots.old") return true;
    for (const char* n : kNames)
        if (base == n) return true;
    return false;
}

// The names in the folder open at `fd` (without "." and ".."); the
// descriptor is not consumed. False when it cannot be read.
bool list_names(int fd, std::vector<std::string>& names) {
    const int dup_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0) return false;
    DIR* d = fdopendir(dup_fd);
    if (d == nullptr) {
        close(dup_fd);
        return false;
    }
    rewinddir(d);
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return true;
}

// Removes `name` in the folder `dir_fd` and, when it is a folder, everything
// in it, never following a symbolic link. True when nothing is left.
bool remove_tree_at(int dir_fd, const std::string& name) {
    if (unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    std::vector<std::string> names;
    bool ok = list_names(fd, names);
    for (const std::string& n : names) ok = remove_tree_at(fd, n) && ok;
    close(fd);
    if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
    return ok;
}

void write_all(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw errno;
        done += size_t(n);
    }
}

// Creates `name` in `dir_fd` (it must not exist) and writes it.
void create_file_at(int dir_fd, const std::string& name, const std::string& content, const fs::path& shown) {
    const int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) fail("cannot create " + shown.string() + ": " + reason(errno));
    try {
        write_all(fd, content);
    } catch (int err) {
        close(fd);
        fail("cannot write " + shown.string() + ": " + reason(err));
    }
    if (close(fd) != 0) fail("cannot write " + shown.string() + ": " + reason(errno));
}

// A file name inside the report: "NAME" or "plots/NAME", nothing that leaves it.
bool is_plain_name(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
}

volatile std::sig_atomic_t g_held_signal = 0;
extern "C" void hold_signal(int sig) { g_held_signal = sig; }

// Holds SIGINT, SIGTERM and SIGHUP for its lifetime (those whose action is
// the default one); a signal that arrived takes effect when it ends.
class HeldSignals {
public:
    HeldSignals() {
        g_held_signal = 0;
        for (size_t i = 0; i < kCount; ++i) {
            struct sigaction held {};
            held.sa_handler = hold_signal;
            held.sa_flags = SA_RESTART;
            sigemptyset(&held.sa_mask);
            if (sigaction(kSignals[i], nullptr, &old_[i]) == 0 && old_[i].sa_handler == SIG_DFL &&
                !(old_[i].sa_flags & SA_SIGINFO))
                installed_[i] = sigaction(kSignals[i], &held, nullptr) == 0;
        }
    }
    ~HeldSignals() {
        for (size_t i = 0; i < kCount; ++i)
            if (installed_[i]) sigaction(kSignals[i], &old_[i], nullptr);
        if (const int sig = g_held_signal) {
            g_held_signal = 0;
            std::raise(sig);
        }
    }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
    bool arrived() const { return g_held_signal != 0; }

private:
    static constexpr size_t kCount = 3;
    static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_[kCount] {};
    bool installed_[kCount] = {};
};

std::string random_suffix() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::string s;
    for (int i = 0; i < 6; ++i) s += kChars[rd() % (sizeof kChars - 1)];
    return s;
}

}  // namespace

ReportFolder::ReportFolder(const fs::path& out, const std::function<void()>& on_wait) {
    std::string given = out.string();
    while (given.size() > 1 && given.back() == '/') given.pop_back();
    if (given.empty()) fail("The report folder has no name.");
    out_ = given;
    fs::path resolved = out_;
    if (const std::string n = resolved.filename().string(); n == "." || n == ".." || given == "/") {
        std::error_code ec;
        resolved = fs::weakly_canonical(resolved, ec);
        if (ec) fail("The report folder " + given + " cannot be read: " + ec.message());
    }
    name_ = resolved.filename().string();
    if (name_.empty() || name_ == "/")
        fail("The report folder " + given + " cannot be used: kiv replaces the report folder as a whole; "
             "give a folder of its own.");
    const fs::path parent = resolved.has_parent_path() ? resolved.parent_path() : fs::path(".");

    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) fail("The report folder " + given + " cannot be created: " + parent.string() + ": " + ec.message());
    parent_fd_ = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd_ < 0) fail("The report folder " + given + " cannot be created: " + parent.string() + ": " + reason(errno));
    try {
        check();  // before anything is created beside it
        if (faccessat(parent_fd_, ".", W_OK | X_OK, AT_EACCESS) != 0)
            fail("The report folder " + given + " cannot be written: its folder " + parent.string() +
                 " is not writable (" + reason(errno) + ").");
        const std::string lock_name = "." + name_ + ".kiv-lock";
        lock_fd_ = openat(parent_fd_, lock_name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        struct stat st {};
        if (lock_fd_ < 0 || fstat(lock_fd_, &st) != 0 || !S_ISREG(st.st_mode))
            fail("The report folder " + given + " cannot be locked: " + (parent / lock_name).string() + ": " +
                 (lock_fd_ < 0 ? reason(errno) : std::string("not a regular file")) + ".");
        if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) fail("The report folder " + given + " cannot be locked: " + reason(errno) + ".");
            if (on_wait) on_wait();
            while (flock(lock_fd_, LOCK_EX) != 0)
                if (errno != EINTR) fail("The report folder " + given + " cannot be locked: " + reason(errno) + ".");
        }
        // Locked: a temporary beside the folder belongs to no live run.
        const std::string stale = "." + name_ + ".kiv-tmp-";
        std::vector<std::string> names;
        list_names(parent_fd_, names);
        for (const std::string& n : names)
            if (n.compare(0, stale.size(), stale) == 0) remove_tree_at(parent_fd_, n);
        check();  // again, now that no other run can change it
    } catch (...) {
        if (lock_fd_ >= 0) close(lock_fd_);
        close(parent_fd_);
        throw;
    }
}

ReportFolder::~ReportFolder() {
    if (lock_fd_ >= 0) close(lock_fd_);  // releases the lock
    if (parent_fd_ >= 0) close(parent_fd_);
}

void ReportFolder::check() const {
    const std::string shown = out_.string();
    struct stat st {};
    if (fstatat(parent_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;  // the first run: created when published
        fail("The report folder " + shown + " cannot be read: " + reason(errno) + ".");
    }
    if (S_ISLNK(st.st_mode))
        fail("The report folder " + shown + " is a symbolic link: kiv replaces the report folder as a whole and "
             "does not write through a link; give the folder itself.");
    if (!S_ISDIR(st.st_mode)) fail("The report folder " + shown + " is not a folder.");
    const int fd = openat(parent_fd_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::vector<std::string> names;
    const bool listed = fd >= 0 && list_names(fd, names);
    const int err = errno;
    if (fd >= 0) close(fd);
    if (!listed) fail("The report folder " + shown + " cannot be read: " + reason(err) + ".");
    for (const std::string& n : names)
        if (!is_report_entry(n))
            fail("The report folder " + shown + " holds " + n +
                 ", which is not part of a report: kiv replaces the report folder as a whole, so give a folder "
                 "of its own.");
    if (faccessat(parent_fd_, name_.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        fail("The report folder " + shown + " cannot be written: " + reason(errno) + ".");
}

bool ReportFolder::publish(const std::vector<ReportFile>& files, const std::function<void(const char*)>& at_step) {
    const auto step = [&](const char* name) {
        if (at_step) at_step(name);
    };
    HeldSignals held;

    // A private folder beside the report folder, created exclusively.
    std::string temp;
    for (int attempt = 0;; ++attempt) {
        temp = "." + name_ + ".kiv-tmp-" + std::to_string(getpid()) + "-" + random_suffix();
        if (mkdirat(parent_fd_, temp.c_str(), 0700) == 0) break;
        if (errno != EEXIST || attempt == 100)
            fail("cannot create a temporary folder beside " + out_.string() + ": " + reason(errno));
    }
    const fs::path shown_temp = out_.parent_path() / temp;
    int temp_fd = -1;
    // The subfolders of the report, each created with its first file.
    struct Subfolder {
        const char* name;
        int fd;
    };
    Subfolder subfolders[] = {{"plots", -1}, {"tables", -1}};
    auto close_subfolders = [&] {
        for (Subfolder& sub : subfolders)
            if (sub.fd >= 0) close(sub.fd), sub.fd = -1;
    };
    try {
        step("created");
        temp_fd = openat(parent_fd_, temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (temp_fd < 0 || fstat(temp_fd, &st) != 0 || st.st_uid != geteuid())
            fail("cannot open " + shown_temp.string() + ": " + (temp_fd < 0 ? reason(errno) : "replaced"));
        for (const ReportFile& f : files) {
            Subfolder* in = nullptr;
            for (Subfolder& sub : subfolders)
                if (f.name.compare(0, std::strlen(sub.name) + 1, std::string(sub.name) + "/") == 0) in = &sub;
            const std::string base = in ? f.name.substr(std::strlen(in->name) + 1) : f.name;
            if (!is_plain_name(base)) fail("a report file may not be named " + f.name);
            if (in && in->fd < 0) {
                if (mkdirat(temp_fd, in->name, 0777) != 0 ||
                    (in->fd = openat(temp_fd, in->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0)
                    fail("cannot create " + (shown_temp / in->name).string() + ": " + reason(errno));
            }
            create_file_at(in ? in->fd : temp_fd, base, f.content, shown_temp / f.name);
            step("written");
        }
        // The folder takes the permissions of the one it replaces, else the usual ones.
        mode_t mode = 0;
        if (fstatat(parent_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            mode = 0777 & ~mask;
        }
        if (fchmod(temp_fd, mode) != 0) fail("cannot write " + shown_temp.string() + ": " + reason(errno));
        step("complete");
        if (held.arrived()) fail("interrupted");

        // One step: exchange with the report folder, or move into place on the first run.
        if (renameat2(parent_fd_, temp.c_str(), parent_fd_, name_.c_str(), RENAME_EXCHANGE) != 0) {
            const int err = errno;
            if (err == ENOENT) {
                if (renameat2(parent_fd_, temp.c_str(), parent_fd_, name_.c_str(), RENAME_NOREPLACE) != 0)
                    fail("cannot rename " + shown_temp.string() + " to " + out_.string() + ": " + reason(errno));
            } else if (err == EINVAL || err == ENOSYS) {
                // A file system without the exchange: move the earlier set aside under the
                // temporary name pattern, then the new one into place.
                const std::string aside = "." + name_ + ".kiv-tmp-" + std::to_string(getpid()) + "-old";
                if (renameat(parent_fd_, name_.c_str(), parent_fd_, aside.c_str()) != 0)
                    fail("cannot replace " + out_.string() + ": " + reason(errno));
                if (renameat(parent_fd_, temp.c_str(), parent_fd_, name_.c_str()) != 0) {
                    const int err2 = errno;
                    renameat(parent_fd_, aside.c_str(), parent_fd_, name_.c_str());
                    fail("cannot replace " + out_.string() + ": " + reason(err2));
                }
                temp = aside;
            } else {
                fail("cannot replace " + out_.string() + ": " + reason(err));
            }
        }
    } catch (...) {
        close_subfolders();
        if (temp_fd >= 0) close(temp_fd);
        remove_tree_at(parent_fd_, temp);
        throw;
    }
    close_subfolders();
    close(temp_fd);
    step("exchanged");
    // `temp` now names the earlier set, if there was one.
    const bool removed = remove_tree_at(parent_fd_, temp);
    step("removed");
    return removed;
}

}  // namespace kiv::render
