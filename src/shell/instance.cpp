/*
 * Guards a profile against a second running process with an exclusive flock on a lock file, held
 * while an InstanceLock owns the descriptor. Closing the descriptor, on destruction or on
 * move-assignment over it, releases the lock. instanceSocketName gives each profile folder a
 * stable name from a 64-bit FNV-1a hash.
 */
#include "shell/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace shell {

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<InstanceLock>> InstanceLock::tryAcquire(const std::string& path) {
    // Close-on-exec: a helper process started later must not keep the lock alive.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error{"Profile", "cannot open the lock file " + path + ": " + std::strerror(errno)};
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        ::close(fd);
        // Another process holds the lock, so the result is an empty optional, not an error.
        if (err == EWOULDBLOCK) return std::optional<InstanceLock>{};
        return Error{"Profile", "cannot lock " + path + ": " + std::strerror(err)};
    }
    return std::optional<InstanceLock>{InstanceLock(fd)};
}

std::string instanceSocketName(std::string_view identifier, std::string_view profileDir) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : profileDir) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    // The hash is zero-padded to 16 hex digits, so every name has the same length; the 17th byte
    // holds the terminator.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string(identifier) + "-" + hex;
}

}  // namespace shell
