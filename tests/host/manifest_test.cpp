// The application manifest's values and the thread it is built on.
#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "big_stack.hpp"
#include "embedded_assets.hpp"
#include "manifest.hpp"
#include "navigation.hpp"

namespace {

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the values must satisfy, rather than the values again.
TEST(Manifest, ApplicationValues) {
    const shell::Context c = qrn::manifest::build(qrn::embeddedAssets());
    for (const std::string* text : {&c.package.productName, &c.package.version, &c.identifier,
                                    &c.package.authors, &c.package.description, &c.package.packageName})
        EXPECT_FALSE(text->empty());
    // The parsed version is the version text.
    auto parsed = shell::SemVer::parse(c.package.version);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(c.version, parsed.value());
    // A reverse domain name: lower-case labels joined by dots, at least three.
    EXPECT_TRUE(std::regex_match(c.identifier, std::regex("[a-z][a-z0-9-]*(\\.[a-z][a-z0-9-]*){2,}")))
        << c.identifier;
    EXPECT_TRUE(std::regex_match(c.package.packageName, std::regex("[a-z0-9][a-z0-9-]*"))) << c.package.packageName;
    // The own origin's host is one the navigation policy keeps in the window.
    EXPECT_TRUE(qrn::isOwnHost(c.ownHost)) << c.ownHost;
    // The assets object is the embedded set itself.
    EXPECT_NE(c.assets.find("/quarnelo/index.html"), nullptr);
    // The bundle's icons exist; the window icon is the PNG among them, byte for byte.
    ASSERT_FALSE(c.bundleIcons.empty());
    std::string png;
    for (const auto& icon : c.bundleIcons) {
        const std::string bytes = fileBytes(std::string(QRN_SOURCE_DIR) + "/" + icon);
        EXPECT_FALSE(bytes.empty()) << icon;
        if (icon.ends_with(".png")) png = bytes;
    }
    ASSERT_FALSE(png.empty());
    ASSERT_TRUE(c.defaultWindowIcon);
    EXPECT_TRUE(std::string(c.defaultWindowIcon->png.begin(), c.defaultWindowIcon->png.end()) == png);
    // Square, as a window icon must be.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(16, 4), png.substr(20, 4));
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
