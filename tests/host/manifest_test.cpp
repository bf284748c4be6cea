// The application manifest's values and the thread it is built on.
#include <gtest/gtest.h>

#include <pthread.h>

#include "big_stack.hpp"
#include "embedded_assets.hpp"
#include "manifest.hpp"

namespace {

TEST(Manifest, ApplicationValues) {
    const shell::Context c = qrn::manifest::build(qrn::embeddedAssets());
    EXPECT_EQ(c.package.productName, "Quarnelo");
    EXPECT_EQ(c.package.version, "1.0.0");
    EXPECT_EQ(c.version, (shell::SemVer{1, 0, 0, "", ""}));
    EXPECT_EQ(c.identifier, "de.zelvora.quarnelo");
    EXPECT_EQ(c.package.authors, "ZELVORA");
    EXPECT_EQ(c.package.description, "Ombrel App \xE2\x80\x93 ZELVORA");
    EXPECT_EQ(c.package.packageName, "ombrel-app");
    EXPECT_EQ(c.bundleIcons, (std::vector<std::string>{"icons/icon.ico", "icons/icon.png"}));
    // The assets object is the embedded set itself.
    EXPECT_NE(c.assets.find("/quarnelo/index.html"), nullptr);
    // The window icon is icons/icon.png: a square PNG.
    ASSERT_TRUE(c.defaultWindowIcon);
    const auto png = c.defaultWindowIcon->png;
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    EXPECT_TRUE(std::equal(png.begin() + 16, png.begin() + 20, png.begin() + 20));
}

TEST(SemVer, ParsesAndRefuses) {
    auto full = shell::SemVer::parse("12.3.40-rc.1+build.7");
    ASSERT_TRUE(full);
    EXPECT_EQ(full.value(), (shell::SemVer{12, 3, 40, "rc.1", "build.7"}));
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0+", "1..0", "-1.0.0",
                            "1.0.0-a..b", "1.0.0 "}) {
        EXPECT_FALSE(shell::SemVer::parse(bad)) << bad;
    }
}

TEST(ManifestThread, RunsWithAnEightMebibyteStackAndHandsBackItsResult) {
    const pthread_t caller = pthread_self();
    int err = -1;
    auto result = qrn::runWithStackFor(
        qrn::kManifestStack,
        [&] {
            // Uses most of the stack to show it is really there.
            volatile char big[7 * 1024 * 1024];
            big[0] = 1;
            big[sizeof big - 1] = 2;
            return std::make_pair(qrn::currentStackSize(), pthread_equal(caller, pthread_self()) != 0);
        },
        err);
    EXPECT_EQ(err, 0);
    ASSERT_TRUE(result);
    EXPECT_EQ(qrn::kManifestStack, 8u * 1024 * 1024);
    EXPECT_GE(result->first, qrn::kManifestStack);
    EXPECT_FALSE(result->second);
}

TEST(ManifestThread, ReportsWhenTheThreadCannotStart) {
    int err = 0;
    bool ran = false;
    // A stack size below the system minimum is refused before any thread exists.
    auto result = qrn::runWithStackFor(1, [&] { ran = true; return 0; }, err);
    EXPECT_NE(err, 0);
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
    EXPECT_EQ(qrn::osErrorText(EINVAL).rfind("error 22 (", 0), 0u);
}

}  // namespace

namespace {

TEST(ErrorValue, DebugDescriptionIsOneEscapedLine) {
    EXPECT_EQ((shell::Error{"Platform", "no display"}).debug(), "Platform(\"no display\")");
    EXPECT_EQ((shell::Error{"Platform", "a \"b\"\\c\nd\te"}).debug(), "Platform(\"a \\\"b\\\"\\\\c\\nd\\te\")");
}

}  // namespace
