/*
 * Table tests for three helpers in shell/files.hpp. downloadFileName turns a suggested download
 * name into one bare file name, freeFileName picks the first name that a caller-supplied predicate
 * reports as free, and pathWithin decides whether a path lies at or under a root folder. Each test
 * walks a vector of rows and streams the input into every failed expectation, so a failure names
 * its row. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/files.hpp"

namespace {

// Each row pairs a suggested name with the expected result. Only the text after the last slash or
// backslash survives, and control characters such as newline and DEL become underscores. Leading
// full stops and blanks are then stripped, while an inner blank, as in "Clip .mp4", stays. A
// control character in front of the dot is replaced first, so "\x01.profile" keeps its dot as
// "_.profile".
TEST(DownloadFileName, KeepsTheLastComponentOnlyAndHidesNothing) {
    struct Row {
        const char* suggested;
        const char* name;
    };
    const std::vector<Row> rows = {
        {"01.mp4", "01.mp4"},
        {"Komplett.mp4", "Komplett.mp4"},
        {"../evil.mp4", "evil.mp4"},
        {"../../etc/passwd", "passwd"},
        {"/etc/cron.d/job", "job"},
        {"..\\..\\start.bat", "start.bat"},
        {"dir/sub\\x.webm", "x.webm"},
        {"a\nb\x7f.mp4", "a_b_.mp4"},
        // Leading full stops and blanks go: no login script lands in a home folder.
        {".profile", "profile"},
        {". .bash_login", "bash_login"},
        {" \t..bashrc", "bashrc"},
        {"x/ .hidden.mp4", "hidden.mp4"},
        {".mp4", "mp4"},
        {"Clip .mp4", "Clip .mp4"},
        {"\x01.profile", "_.profile"},
        // Nothing left: a neutral name.
        {"...", "Download"},
        {" . ", "Download"},
        {"", "Download"},
        {".", "Download"},
        {"..", "Download"},
        {"x/..", "Download"},
        {"x/", "Download"},
        {"/", "Download"},
    };
    for (const auto& r : rows) EXPECT_EQ(shell::downloadFileName(r.suggested), r.name) << r.suggested;
}

// Over-long names are cut before the extension, on whole characters, so that the
// engine's "<name>.download" fits 255 bytes even for a numbered name.
TEST(DownloadFileName, LongNamesAreCutBeforeTheExtension) {
    // Pins the budget. The 15 bytes of " (998).download" plus kDownloadNameMax give 255, so
    // kDownloadNameMax is 240, and every row below is worked against that value.
    static_assert(shell::kDownloadNameMax + std::string_view(" (998).download").size() == 255);
    auto repeat = [](std::string_view s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Row {
        std::string suggested;
        std::string name;
    };
    // Worked numbers for the 240-byte limit. 237 'a' plus ".mp4" makes 241 bytes, so the stem
    // drops to 236. With two-byte characters, 118*2+4 = 240. With three-byte ones, 78*3+5 = 239,
    // because 79 would give 242. With four-byte ones, 1+58*4+4 = 237, because 59 would give 241. A
    // multi-byte character is never split. The last rows show the result still ends at 240 bytes
    // when there is no extension, when the extension is most of the name, or when a leading dot is
    // stripped first.
    const std::vector<Row> rows = {
        {repeat("a", 236) + ".mp4", repeat("a", 236) + ".mp4"},                // 240: kept
        {repeat("a", 237) + ".mp4", repeat("a", 236) + ".mp4"},                // 241
        {repeat("a", 243) + ".mp4", repeat("a", 236) + ".mp4"},                // 247: the engine's limit
        {repeat("b", 252) + ".mp4", repeat("b", 236) + ".mp4"},                // 256
        {repeat("\xc3\xa4", 123) + ".mp4", repeat("\xc3\xa4", 118) + ".mp4"},  // 250, two-byte characters
        {repeat("\xe2\x82\xac", 150) + ".webm", repeat("\xe2\x82\xac", 78) + ".webm"},  // 455, three bytes each
        {"x" + repeat("\xf0\x9f\x8e\xac", 70) + ".mp4", "x" + repeat("\xf0\x9f\x8e\xac", 58) + ".mp4"},
        {repeat("c", 300), repeat("c", 240)},                                  // no extension
        {"c." + repeat("e", 300), "c." + repeat("e", 238)},                    // an "extension" that is most of it
        {"." + repeat("d", 299), repeat("d", 240)},
    };
    for (const auto& r : rows) {
        const std::string name = shell::downloadFileName(r.suggested);
        EXPECT_EQ(name, r.name) << r.suggested.size();
        EXPECT_LE(name.size(), shell::kDownloadNameMax);
    }
}

// A taken name is numbered from (2) upward before the last extension. The search reuses a gap such
// as (2) when only (3) is taken. An untaken original stays as it is even if "01 (2).mp4" exists.
// ".hidden" is numbered at its end, as if it had no extension.
TEST(FreeFileName, NumbersBeforeTheLastExtension) {
    struct Row {
        const char* name;
        std::set<std::string> present;
        std::optional<std::string> result;
    };
    const std::vector<Row> rows = {
        {"01.mp4", {}, "01.mp4"},
        {"01.mp4", {"01.mp4"}, "01 (2).mp4"},
        {"01.mp4", {"01.mp4", "01 (2).mp4"}, "01 (3).mp4"},
        {"01.mp4", {"01.mp4", "01 (3).mp4"}, "01 (2).mp4"},
        {"01.mp4", {"01 (2).mp4"}, "01.mp4"},
        {"clip.final.webm", {"clip.final.webm"}, "clip.final (2).webm"},
        {"Komplett", {"Komplett"}, "Komplett (2)"},
        {".hidden", {".hidden"}, ".hidden (2)"},
    };
    for (const auto& r : rows) {
        std::vector<std::string> asked;
        // The predicate records every probe, so the check below can show that the search stops at
        // the first free name instead of probing on.
        auto taken = [&](const std::string& n) {
            asked.push_back(n);
            return r.present.count(n) > 0;
        };
        EXPECT_EQ(shell::freeFileName(r.name, taken), r.result) << r.name;
        EXPECT_EQ(asked.back(), r.result.value_or("")) << "stops at the first free name: " << r.name;
    }
}

// The plain name plus (2) through (998) is 998 probes. With all of them taken the result is
// nullopt. The second half shows that (998) itself is still a name the search can return, matching
// the " (998)" in the length budget above.
TEST(FreeFileName, AllTakenGivesNothingAfter998Candidates) {
    int asked = 0;
    std::string last;
    auto all = [&](const std::string& n) {
        ++asked;
        last = n;
        return true;
    };
    EXPECT_EQ(shell::freeFileName("01.mp4", all), std::nullopt);
    EXPECT_EQ(asked, 998);
    EXPECT_EQ(last, "01 (998).mp4");
    auto allButLast = [](const std::string& n) { return n != "01 (998).mp4"; };
    EXPECT_EQ(shell::freeFileName("01.mp4", allButLast), "01 (998).mp4");
}

// Containment works on whole path components. The root itself and anything below it count. A
// sibling that shares a prefix such as Export2, a parent, a relative path, an empty root and an
// empty path do not. A root of "/" contains "/etc".
TEST(PathWithin, OnlyTheFolderAndWhatLiesBelowIt) {
    struct Row {
        const char* root;
        const char* path;
        bool within;
    };
    const std::vector<Row> rows = {
        {"/home/u/Export", "/home/u/Export", true},
        {"/home/u/Export", "/home/u/Export/01.mp4", true},
        {"/home/u/Export", "/home/u/Export/Job 01/01.mp4", true},
        {"/home/u/Export", "/home/u/Export2", false},
        {"/home/u/Export", "/home/u/Exp", false},
        {"/home/u/Export", "/home/u", false},
        {"/home/u/Export", "/", false},
        {"/home/u/Export", "/etc/passwd", false},
        {"/home/u/Export", "home/u/Export", false},
        {"/home/u/Export", "", false},
        {"", "/home/u/Export", false},
        {"/", "/etc", true},
    };
    for (const auto& r : rows) EXPECT_EQ(shell::pathWithin(r.root, r.path), r.within) << r.root << " | " << r.path;
}

}  // namespace
