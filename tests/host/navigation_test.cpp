/*
 * Table tests of the window's navigation policy. navigationAllowed and windowNavigation take a
 * NavTarget (a scheme, an optional host and the full address) and decide whether the engine may
 * load it. Addresses they send outside go to an opener callback, which here only records them.
 * isOwnHost and shell::engineLoadsScheme are tested directly as the rules those decisions rest on.
 * Every row carries a description that is streamed into failure messages.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "navigation.hpp"
#include "schemes.hpp"
#include "shell/app.hpp"

namespace {

// allowed means the engine may load the address. opened means the address is passed to the opener
// exactly once, with its full text.
struct Row {
    const char* what;
    qrn::NavTarget target;  // as the URL parser hands it over (scheme and host lower case)
    bool allowed;
    bool opened;
};

// Only localhost or a name ending in .localhost counts as an own host. So xlocalhost,
// localhost.evil.com, a trailing dot and loopback IP addresses are handed to the opener and
// cancelled, like any outside http or https host. In this table, schemes other than http, https
// and file are allowed without opening. file is neither allowed nor opened, whatever its host.
const std::vector<Row> kRows = {
    {"outside https", {"https", "www.zelvora.de", "https://www.zelvora.de/shop?x=1"}, false, true},
    {"outside http with port", {"http", "example.org", "http://example.org:8080/a"}, false, true},
    {"localhost with port and path", {"http", "localhost", "http://localhost:5173/x/y"}, true, false},
    {"capital LOCALHOST, lower-cased by the parser", {"http", "localhost", "http://localhost:1/"}, true, false},
    {"one label before .localhost", {"https", "app.localhost", "https://app.localhost/"}, true, false},
    {"own scheme host", {"qrn", "app.localhost", "qrn://app.localhost/index.html"}, true, false},
    {"letter glued before localhost", {"https", "xlocalhost", "https://xlocalhost/"}, false, true},
    {"localhost. then outside domain", {"https", "localhost.evil.com", "https://localhost.evil.com/"}, false, true},
    {"localhost with trailing dot", {"http", "localhost.", "http://localhost./"}, false, true},
    {"IPv4 loopback", {"http", "127.0.0.1", "http://127.0.0.1:8080/"}, false, true},
    {"IPv6 loopback", {"http", "[::1]", "http://[::1]/"}, false, true},
    {"short host", {"https", "local", "https://local/"}, false, true},
    {"ftp outside", {"ftp", "ftp.example.org", "ftp://ftp.example.org/f"}, true, false},
    {"mail address, no host", {"mailto", std::nullopt, "mailto:a@b.de"}, true, false},
    {"tel, no host", {"tel", std::nullopt, "tel:+49301234"}, true, false},
    {"file with empty host", {"file", "", "file:///etc/hosts"}, false, false},
    {"file on localhost", {"file", "localhost", "file://localhost/etc/hosts"}, false, false},
    {"file on a named host", {"file", "server", "file://server/share/x.html"}, false, false},
    {"about", {"about", std::nullopt, "about:blank"}, true, false},
    {"data", {"data", std::nullopt, "data:text/html,hi"}, true, false},
    {"blob of an outside origin", {"blob", "example.org", "blob:https://example.org/123"}, true, false},
    {"asset with an outside host", {"asset", "example.org", "asset://example.org/x"}, true, false},
    {"unknown scheme with outside host", {"ssh", "example.org", "ssh://example.org"}, true, false},
};

TEST(NavigationPolicy, TableOfAddresses) {
    for (const auto& row : kRows) {
        std::vector<std::string> opened;
        // The opener records each address and reports no error.
        const bool allowed = qrn::navigationAllowed(row.target, "qrn", [&](const std::string& a) {
            opened.push_back(a);
            return std::optional<std::string>{};
        });
        EXPECT_EQ(allowed, row.allowed) << row.what;
        if (row.opened) {
            ASSERT_EQ(opened.size(), 1u) << row.what;
            EXPECT_EQ(opened[0], row.target.text) << row.what;
        } else {
            EXPECT_TRUE(opened.empty()) << row.what;
        }
    }
}

TEST(NavigationPolicy, FailedOpeningStillCancelsQuietly) {
    int calls = 0;
    // Even when the opener returns a failure text, the navigation stays cancelled and the opener
    // is called once, with no retry and no load in the window.
    const bool allowed = qrn::navigationAllowed({"https", "example.org", "https://example.org/"}, "qrn",
                                                [&](const std::string&) {
                                                    ++calls;
                                                    return std::optional<std::string>("no browser");
                                                });
    EXPECT_FALSE(allowed);
    EXPECT_EQ(calls, 1);
}

// Matching is on whole labels. A glued prefix, a missing letter, a further suffix and the empty
// string are all refused.
TEST(NavigationPolicy, OwnHostRule) {
    EXPECT_TRUE(qrn::isOwnHost("localhost"));
    EXPECT_TRUE(qrn::isOwnHost("a.b.localhost"));
    EXPECT_FALSE(qrn::isOwnHost("localhos"));
    EXPECT_FALSE(qrn::isOwnHost("mylocalhost"));
    EXPECT_FALSE(qrn::isOwnHost("localhost.de"));
    EXPECT_FALSE(qrn::isOwnHost(""));
}

}  // namespace

namespace {

// windowNavigation adds two inputs: whether the engine loads the scheme itself and whether the
// request comes from the main frame. In these rows, only main-frame requests are ever opened
// outside. Of the schemes the engine cannot load, only mailto and tel are opened, and the rest are
// dropped. file, qrc and javascript addresses are refused even though the engine could load them.
TEST(WindowNavigation, FramesAndSchemesTheEngineCannotLoad) {
    struct Row {
        const char* what;
        qrn::NavTarget target;
        bool engineLoads;  // as the window shell reports it for the scheme
        bool mainFrame;
        bool allowed;
        bool opened;
    };
    const std::vector<Row> rows = {
        {"outside https, main frame", {"https", "example.org", "https://example.org/"}, true, true, false, true},
        {"outside https in a frame", {"https", "example.org", "https://example.org/"}, true, false, false, false},
        {"own page in a frame", {"qrn", "quarnelo.localhost", "qrn://quarnelo.localhost/x"}, true, false, true, false},
        {"own page", {"qrn", "quarnelo.localhost", "qrn://quarnelo.localhost/quarnelo/index.html"}, true, true, true, false},
        {"mail link", {"mailto", std::nullopt, "mailto:a@b.de"}, false, true, false, true},
        {"phone link", {"tel", std::nullopt, "tel:+4930"}, false, true, false, true},
        {"mail link in a frame", {"mailto", std::nullopt, "mailto:a@b.de"}, false, false, false, false},
        {"ssh", {"ssh", "example.org", "ssh://example.org"}, false, true, false, false},
        {"smb", {"smb", "server", "smb://server/share"}, false, true, false, false},
        {"unknown scheme", {"zz-app", std::nullopt, "zz-app:run?x=1"}, false, true, false, false},
        {"ftp, which this engine no longer loads", {"ftp", "example.org", "ftp://example.org/f"}, false, true, false, false},
        {"data", {"data", std::nullopt, "data:text/plain,x"}, true, true, true, false},
        {"about in a frame", {"about", std::nullopt, "about:srcdoc"}, true, false, true, false},
        {"blob of the own origin", {"blob", std::nullopt, "blob:qrn://quarnelo.localhost/1"}, true, true, true, false},
        {"file", {"file", "", "file:///home/u/clip.mov"}, true, true, false, false},
        {"file in a frame", {"file", "", "file:///etc/passwd"}, true, false, false, false},
        {"file on localhost", {"file", "localhost", "file://localhost/etc/passwd"}, true, true, false, false},
        {"engine resource without a host", {"qrc", std::nullopt, "qrc:/qtwebchannel/qwebchannel.js"}, true, true, false, false},
        {"script address", {"javascript", std::nullopt, "javascript:alert(1)"}, true, true, false, false},
    };
    for (const auto& row : rows) {
        std::vector<std::string> opened;
        // engineLoads comes from the row, not from engineLoadsScheme, so the policy is tested
        // apart from the shell's scheme list.
        const bool allowed = qrn::windowNavigation(row.target, row.mainFrame, "qrn", row.engineLoads,
                                                   [&](const std::string& a) {
                                                       opened.push_back(a);
                                                       return std::optional<std::string>{};
                                                   });
        EXPECT_EQ(allowed, row.allowed) << row.what;
        EXPECT_EQ(opened.size(), row.opened ? 1u : 0u) << row.what;
        // The index guard avoids reading opened[0] when the count check above has already failed.
        if (row.opened && !opened.empty()) {
            EXPECT_EQ(opened[0], row.target.text) << row.what;
        }
    }
}

// The window shell's own list, as the navigation handler receives it.
TEST(EngineSchemes, WhatTheEngineLoadsItself) {
    for (const char* s : {"http", "https", "blob", "data", "about", "file", "javascript", "qrc"})
        EXPECT_TRUE(shell::engineLoadsScheme(s)) << s;
    // The own scheme must be on the list, or windowNavigation would be told that the engine cannot
    // load the application's own pages.
    EXPECT_TRUE(shell::engineLoadsScheme(shell::kOwnScheme));
    // Matching is exact and case-sensitive on a bare scheme name: "HTTP", "http:" and the empty
    // string fail, as do ftp and asset.
    for (const char* s : {"mailto", "tel", "ssh", "smb", "ftp", "zz-app", "HTTP", "", "http:", "asset"})
        EXPECT_FALSE(shell::engineLoadsScheme(s)) << s;
}

}  // namespace
