/*
 * Checks and changes picked folders without letting links lead outside them. findLeavingLink walks
 * a tree and reports the first symbolic link whose resolved target leaves the root, or that it was
 * cancelled or failed. linkNamesIn lists the links in one subfolder, and shareEntry widens a
 * file's or folder's permissions to what the umask allows. Both reach their folder through
 * openBelow, which opens each path part relative to the previous one without following links.
 */
#include "shell/picked.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "shell/files.hpp"

namespace shell {

namespace fs = std::filesystem;

LinkSearch findLeavingLink(const std::string& root, const std::atomic<bool>& cancel) {
    LinkSearch out;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        out.failed = true;
        return out;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            out.failed = true;
            return out;
        }
        if (cancel.load(std::memory_order_relaxed)) {
            out.cancelled = true;
            return out;
        }
        const fs::directory_entry& e = *it;
        if (!e.is_symlink(ec)) continue;  // a link's own type; the walk never enters one
        const fs::path target = fs::canonical(e.path(), ec);
        // A target that cannot be resolved, such as a dangling or looping link, counts as leaving,
        // the same as one outside the root.
        if (ec || !pathWithin(root, target.string())) {
            out.leaving = e.path().lexically_relative(root).string();
            return out;
        }
    }
    // An error from the last increment ends the loop without passing the check at its top.
    if (ec) out.failed = true;
    return out;
}

bool plainName(std::string_view name) {
    // Rejects names that stay in the current folder, step out of it, or reach more than one level
    // down.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = o.release();
        }
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Hands over ownership, so the caller must close the returned descriptor.
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

Error fsError(const std::string& what, int err) { return Error{"Folder", what + ": " + std::strerror(err)}; }

// The folder root/path..., every part opened without following a link.
Result<Fd> openBelow(const std::string& root, std::span<const std::string> path) {
    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return fsError("cannot open " + root, errno);
    std::string at = root;
    for (const std::string& part : path) {
        if (!plainName(part)) return Error{"Folder", "not a plain name: " + part};
        at += "/" + part;
        Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return fsError("cannot open " + at, errno);
        // Each part is opened relative to the previous descriptor, so a link swapped in anywhere
        // along the path is refused rather than followed.
        dir = std::move(next);
    }
    return dir;
}

}  // namespace

Result<std::vector<std::string>> linkNamesIn(const std::string& root, std::span<const std::string> path) {
    auto dir = openBelow(root, path);
    if (!dir) return dir.error();
    DIR* d = ::fdopendir(dir.value().get());
    if (!d) return fsError("cannot read " + root, errno);
    const int fd = dir.value().release();  // closedir closes it
    std::vector<std::string> links;
    // readdir returns null both at the end and on failure; only errno, reset before each call,
    // tells the two apart.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        bool link = e->d_type == DT_LNK;
        // Some file systems leave d_type unfilled; the entry's own type is then read without
        // following it.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st{};
            link = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        }
        if (link) links.emplace_back(e->d_name);
        errno = 0;
    }
    // Saved before closedir, which may change errno.
    const int err = errno;
    ::closedir(d);
    if (err) return fsError("cannot read " + root, err);
    return links;
}

Result<void> shareEntry(const std::string& root, std::span<const std::string> path, const std::string& name,
                        mode_t mask) {
    if (!plainName(name)) return Error{"Folder", "not a plain name: " + name};
    auto dir = openBelow(root, path);
    if (!dir) return dir.error();
    struct stat st{};
    if (::fstatat(dir.value().get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fsError(name, errno);
    mode_t mode;
    // With a mask of 022, a file becomes 0644 and a folder 0755.
    if (S_ISREG(st.st_mode)) mode = 0666 & ~mask;
    else if (S_ISDIR(st.st_mode)) mode = 0777 & ~mask;
    else return Error{"Folder", name + " is neither a file nor a folder"};
    // With AT_SYMLINK_NOFOLLOW the C library changes the entry itself through an
    // O_PATH handle and refuses a link that took its place meanwhile.
    if (::fchmodat(dir.value().get(), name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) return fsError(name, errno);
    return {};
}

mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The value after the label is octal, so "0022" gives 022.
        if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
    }
    // Without /proc the mask can only be read by setting it; put it back at once.
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

}  // namespace shell
