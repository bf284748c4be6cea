#pragma once
// One running program per profile: a lock on a file in the profile's folder, held
// until the process ends, and the name under which the running program listens
// for a second start.
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// An exclusive lock on a file (flock). The system lets go of it when the process
// ends however it ends, so a crash or a kill leaves no stale lock behind.
class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&& o) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // The lock, or nothing when another open file description (another process)
    // holds it; an error when the file cannot be made or locked at all.
    static Result<std::optional<InstanceLock>> tryAcquire(const std::string& path);

    // Keeps the lock until the process ends, past the end of this object.
    void holdUntilExit() { fd_ = -1; }

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The local socket name of the program running on a profile folder: the
// identifier and a digest of the folder's path, so that programs on other
// profiles (other data folders) never meet.
std::string instanceSocketName(std::string_view identifier, std::string_view profileDir);

}  // namespace shell
