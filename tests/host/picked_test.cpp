/*
 * Tests the shell functions that inspect and adjust a picked folder without following symlinks out
 * of it. Each test builds a throwaway Tree and plants symlinks in it. findLeavingLink is expected
 * to name the first link whose target is outside the folder. linkNamesIn lists the links of one
 * subfolder that is reached through plain folders only. shareEntry opens up an entry's mode
 * according to a umask and refuses links.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/picked.hpp"

namespace fs = std::filesystem;

namespace {

// A fresh folder holding the picked folder "A" and, beside it, "AB" and a secret.
struct Tree {
    // top is the canonical temp folder; root is top/A, the folder every call is given as a string
    // through r().
    fs::path top, root;
    Tree() {
        std::string tmpl = (fs::temp_directory_path() / "qrn-picked-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, hence tmpl.data(). canonical resolves any symlinks
        // in the temp path, so root itself is reached without links.
        top = fs::canonical(::mkdtemp(tmpl.data()));
        root = top / "A";
        fs::create_directories(root / "Fotos" / "alt");
        fs::create_directories(top / "AB");
        write(root / "Fotos" / "01.jpg");
        write(top / "secret.txt");
    }
    // remove_all deletes the links themselves, not their targets, so each test leaves nothing
    // behind.
    ~Tree() { fs::remove_all(top); }
    static void write(const fs::path& p) { std::ofstream(p) << "x"; }
    std::string r() const { return root.string(); }
};

// linkNamesIn promises no order, so results are sorted before they are compared.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::ranges::sort(v);
    return v;
}

// lstat reports the entry itself, never a link target. Masking with 07777 drops the file-type
// bits, so a result compares directly with 0644 and the like.
mode_t modeOf(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Every link resolves inside A: alt/hoch climbs to Fotos, hier is A itself, and the absolute link
// names a path under the canonical root.
TEST(FindLeavingLink, LinksThatStayInsideAreFine) {
    Tree t;
    fs::create_symlink("Fotos/01.jpg", t.root / "01.jpg");
    fs::create_symlink("Fotos", t.root / "Job 01");
    fs::create_symlink("..", t.root / "Fotos" / "alt" / "hoch");  // back to Fotos
    fs::create_symlink(".", t.root / "hier");
    fs::create_symlink(t.root / "Fotos", t.root / "absolut");
    std::atomic<bool> cancel{false};
    const auto s = shell::findLeavingLink(t.r(), cancel);
    EXPECT_FALSE(s.cancelled || s.failed);
    EXPECT_EQ(s.leaving, std::nullopt);
}

// Each row runs in a fresh Tree, and the reported link is its path below A exactly as written in
// at.
TEST(FindLeavingLink, FindsEachWayOut) {
    struct Row {
        const char* at;      // below A
        std::string target;  // as written into the link
    };
    // The cases are links to top, to a file three levels up, to absolute paths, and to AB, which
    // shares A as a prefix. The dangling link and the self-loop kreis must also count as leaving.
    const std::vector<Row> rows = {
        {"hoch", ".."},
        {"Fotos/alt/geheim", "../../../secret.txt"},
        {"Fotos/etc", "/etc"},
        {"nebenan", "../AB"},  // a sibling whose name begins like the folder's
        {"fehlt", "nichts-da"},
        {"Fotos/kreis", "kreis"},
        {"wurzel", "/"},
    };
    for (const auto& r : rows) {
        Tree t;
        // drinnen stays inside, so the check shows that the leaving link is named and not just any
        // link.
        fs::create_symlink("Fotos", t.root / "drinnen");  // a harmless one beside it
        fs::create_symlink(r.target, t.root / r.at);
        std::atomic<bool> cancel{false};
        const auto s = shell::findLeavingLink(t.r(), cancel);
        EXPECT_FALSE(s.failed) << r.at;
        EXPECT_EQ(s.leaving, std::string(r.at)) << r.at << " -> " << r.target;
    }
}

TEST(FindLeavingLink, StopsWhenCancelled) {
    Tree t;
    fs::create_symlink("..", t.root / "hoch");
    // Cancellation is already set before the call, so the walk reports cancelled before it reaches
    // hoch.
    std::atomic<bool> cancel{true};
    const auto s = shell::findLeavingLink(t.r(), cancel);
    EXPECT_TRUE(s.cancelled);
    EXPECT_EQ(s.leaving, std::nullopt);
}

TEST(LinkNamesIn, ListsTheLinksOfOneFolderReachedWithoutLinks) {
    Tree t;
    fs::create_symlink("Fotos", t.root / "Job 01");
    // Links are listed whatever their target, whether it leaves A or dangles. 03.jpg sits one
    // level down and so is absent from the top-level list.
    fs::create_symlink("../secret.txt", t.root / "01.mp4");
    fs::create_symlink("nichts-da", t.root / "02.mp4");
    fs::create_symlink("../../secret.txt", t.root / "Fotos" / "03.jpg");
    Tree::write(t.root / "04.mp4");
    // An empty path means root itself.
    auto top = shell::linkNamesIn(t.r(), {});
    ASSERT_TRUE(top.ok()) << top.error().debug();
    EXPECT_EQ(sorted(top.value()), (std::vector<std::string>{"01.mp4", "02.mp4", "Job 01"}));
    const std::vector<std::string> fotos{"Fotos"};
    auto inner = shell::linkNamesIn(t.r(), fotos);
    ASSERT_TRUE(inner.ok());
    EXPECT_EQ(inner.value(), std::vector<std::string>{"03.jpg"});

    // The path must be single plain folder names. Refused: a link (Job 01), "..", ".", an empty
    // name, a slash inside one element, a missing name, and a regular file.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"Job 01"}, {".."}, {"."}, {""}, {"Fotos/alt"}, {"fehlt"}, {"04.mp4"}}) {
        EXPECT_FALSE(shell::linkNamesIn(t.r(), bad).ok()) << bad[0];
    }
}

TEST(ShareEntry, GivesTheModeOfNewFilesAndFollowsNoLink) {
    Tree t;
    struct Row {
        mode_t mask, file, dir;
    };
    // A file gets 0666 & ~mask and a folder gets 0777 & ~mask; with mask 027 that is 0640 and
    // 0750. Starting from 0600 and 0700 shows that bits are added, not only removed.
    for (const Row& r : {Row{022, 0644, 0755}, Row{077, 0600, 0700}, Row{002, 0664, 0775}, Row{027, 0640, 0750}}) {
        Tree::write(t.root / "01.mp4");
        fs::create_directory(t.root / "Job 01");
        ::chmod((t.root / "01.mp4").c_str(), 0600);
        ::chmod((t.root / "Job 01").c_str(), 0700);
        ASSERT_TRUE(shell::shareEntry(t.r(), {}, "01.mp4", r.mask).ok());
        ASSERT_TRUE(shell::shareEntry(t.r(), {}, "Job 01", r.mask).ok());
        EXPECT_EQ(modeOf(t.root / "01.mp4"), r.file) << std::oct << r.mask;
        EXPECT_EQ(modeOf(t.root / "Job 01"), r.dir) << std::oct << r.mask;
        fs::remove(t.root / "01.mp4");
        fs::remove(t.root / "Job 01");
    }
    const std::vector<std::string> fotos{"Fotos"};
    ::chmod((t.root / "Fotos" / "01.jpg").c_str(), 0600);
    EXPECT_TRUE(shell::shareEntry(t.r(), fotos, "01.jpg", 022).ok());
    EXPECT_EQ(modeOf(t.root / "Fotos" / "01.jpg"), 0644u);

    // Links, in the name or on the way, are left alone with their targets.
    ::chmod((t.top / "secret.txt").c_str(), 0600);
    fs::create_symlink("../secret.txt", t.root / "02.mp4");
    fs::create_symlink("..", t.root / "hoch");
    // A link named directly, or one on the way such as hoch, is refused, and secret.txt keeps
    // 0600.
    EXPECT_FALSE(shell::shareEntry(t.r(), {}, "02.mp4", 022).ok());
    const std::vector<std::string> up{"hoch"};
    EXPECT_FALSE(shell::shareEntry(t.r(), up, "secret.txt", 022).ok());
    EXPECT_EQ(modeOf(t.top / "secret.txt"), 0600u);
    EXPECT_FALSE(shell::shareEntry(t.r(), {}, "..", 022).ok());
    EXPECT_FALSE(shell::shareEntry(t.r(), {}, "fehlt", 022).ok());
}

TEST(CurrentUmask, ReadsTheMaskWithoutChangingIt) {
    // umask sets a new mask and returns the old one. The restoring call returns 027, which proves
    // that currentUmask left the mask as it was.
    const mode_t before = ::umask(027);
    EXPECT_EQ(shell::currentUmask(), 027u);
    EXPECT_EQ(::umask(before), 027u);
}

}  // namespace
