#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/files.hpp"

namespace {

TEST(DownloadFileName, KeepsTheLastComponentOnly) {
    struct Row {
        const char* suggested;
        std::optional<std::string> name;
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
        {".hidden", ".hidden"},
        {"...", "..."},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"x/..", std::nullopt},
        {"x/", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(shell::downloadFileName(r.suggested), r.name) << r.suggested;
}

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
        auto taken = [&](const std::string& n) {
            asked.push_back(n);
            return r.present.count(n) > 0;
        };
        EXPECT_EQ(shell::freeFileName(r.name, taken), r.result) << r.name;
        EXPECT_EQ(asked.back(), r.result.value_or("")) << "stops at the first free name: " << r.name;
    }
}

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
