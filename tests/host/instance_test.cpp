/*
 * Tests of shell::InstanceLock, which lets one holder at a time own a lock file, and of
 * instanceSocketName. Each lock test works in a fresh temporary folder that TempDir removes when
 * it goes out of scope. lockedElsewhere probes the lock with a second tryAcquire, which succeeds
 * with an empty value while another holder has the lock.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/instance.hpp"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "qrn-instance-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Returns true only when tryAcquire succeeds without granting the lock. An error returns false but
// also fails the test through the EXPECT, so an error is never taken for a free lock.
bool lockedElsewhere(const std::string& path) {
    auto r = shell::InstanceLock::tryAcquire(path);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().debug());
    return r.ok() && !r.value().has_value();
}

TEST(InstanceLock, OneHolderAtATimeAndFreeWhenItEnds) {
    TempDir dir;
    const std::string path = (dir.path / "instance.lock").string();
    {
        auto first = shell::InstanceLock::tryAcquire(path);
        ASSERT_TRUE(first.ok() && first.value().has_value());
        EXPECT_TRUE(lockedElsewhere(path)) << "a second open of the file is refused";
    }
    EXPECT_FALSE(lockedElsewhere(path)) << "free again once the holder is gone";
}

TEST(InstanceLock, AProcessKilledWhileHoldingItLeavesNoStaleLock) {
    TempDir dir;
    const std::string path = (dir.path / "instance.lock").string();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child takes the lock, writes 'y' or 'n' into the pipe and then sleeps in pause, so a
    // live second process holds the lock until SIGKILL. The parent's blocking read makes sure the
    // lock exists before it probes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = shell::InstanceLock::tryAcquire(path);
        const char ok = lock.ok() && lock.value() ? 'y' : 'n';
        if (lock.ok() && lock.value()) lock.value()->holdUntilExit();
        (void)!::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    EXPECT_EQ(got, 'y');
    EXPECT_TRUE(lockedElsewhere(path)) << "held by the other process";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(fs::exists(path)) << "the file stays behind";
    EXPECT_FALSE(lockedElsewhere(path)) << "but not its lock";
}

TEST(InstanceLock, ALinkOrAnUnwritableFolderIsAnError) {
    TempDir dir;
    // The lock path is a dangling symlink. tryAcquire must fail without creating the link's
    // target. A lock inside a folder that does not exist fails with the error kind "Profile".
    fs::create_symlink(dir.path / "elsewhere", dir.path / "instance.lock");
    auto linked = shell::InstanceLock::tryAcquire((dir.path / "instance.lock").string());
    EXPECT_FALSE(linked.ok());
    EXPECT_FALSE(fs::exists(dir.path / "elsewhere")) << "the link is not followed";
    auto missing = shell::InstanceLock::tryAcquire((dir.path / "no" / "instance.lock").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, "Profile");
}

TEST(InstanceSocketName, OnePerProfileFolder) {
    // The name is the same for the same folder, differs between folders, begins with the
    // identifier and a dash, and stays under 64 bytes.
    const std::string a = shell::instanceSocketName("de.zelvora.quarnelo", "/home/a/.local/share/de.zelvora.quarnelo");
    EXPECT_EQ(a, shell::instanceSocketName("de.zelvora.quarnelo", "/home/a/.local/share/de.zelvora.quarnelo"));
    EXPECT_NE(a, shell::instanceSocketName("de.zelvora.quarnelo", "/home/b/.local/share/de.zelvora.quarnelo"));
    EXPECT_TRUE(a.starts_with("de.zelvora.quarnelo-")) << a;
    EXPECT_LT(a.size(), 64u) << "fits a local socket's path";
}

}  // namespace
