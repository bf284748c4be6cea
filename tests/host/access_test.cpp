/*
 * Tests the command access rules and how calls are routed. qrn::checkAccess decides from a call's
 * window label, origin and main-frame flag whether a command name may run, and shell::routeCall
 * applies that rule through a Context before it offers the call to plugins, then to an application
 * router. The local call() helper builds a fresh context with fixed app details, a TestOpener
 * plugin and a router that takes only dh_fetch, and gathers every resolve, reject, opened URL and
 * routed argument into an Outcome. Further tests cover which URL schemes the opener accepts, how
 * addresses reduce to origins, and the constants built into the addon script.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "addon.hpp"
#include "manifest.hpp"
#include "access.hpp"
#include "service_base.hpp"
#include "shell/app.hpp"
#include "shell/calls.hpp"

namespace {

// kOwn is the one origin a command is accepted from. Each refused source below differs from kMain
// in exactly one field: the frame flag, the window label or the origin.
const std::string kOwn = shell::ownOrigin(qrn::manifest::kOwnHost);

// Collects what one routed call produced. ok holds the resolved JSON text and err the rejection
// text; opened holds the URLs passed to the test opener and routed holds the arguments the router
// took. Each call() fills a fresh Outcome.
struct Outcome {
    std::optional<std::string> ok, err;
    std::vector<std::string> opened;
    std::vector<std::string> routed;
};

// Writes answers into a caller-owned Outcome through a raw pointer, so that Outcome must stay
// alive for as long as the responder may answer.
struct Recorder : shell::Responder {
    Outcome* out;
    explicit Recorder(Outcome* o) : out(o) {}
    void resolve(std::string j) override { out->ok = std::move(j); }
    void reject(std::string e) override { out->err = std::move(e); }
};

// A link opener as the program has it, with a recording opener.
struct TestOpener : shell::Plugin {
    Outcome* out = nullptr;
    std::string name() const override { return "opener"; }
    // Returns false for any other command name, so routeCall goes on to the next handler. For
    // openUrl, argument parsing and the scheme filter are left to qrn::openUrlCommand; the
    // callback here only records the URL and returns an empty optional, which reaches the page as
    // the answer "null".
    bool handle(shell::CommandCall& c) override {
        if (c.name != qrn::cmd::kOpenUrl) return false;
        qrn::openUrlCommand(c, [this](const std::string& u) {
            out->opened.push_back(u);
            return std::optional<std::string>{};
        });
        return true;
    }
};

// The router and the opener both write into the local out, and the tests read only the returned
// copy. Any answer given after routeCall returns would therefore be lost to the test.
Outcome call(const std::string& name, const std::string& args, const shell::CallSource& from) {
    Outcome out;
    shell::Context ctx;
    ctx.package.productName = "Quarnelo";
    ctx.package.version = "1.0.0";
    ctx.identifier = "de.zelvora.quarnelo";
    // Binds the rule to kOwn; a Context without an access rule refuses everything, as
    // RoutingAnswers shows at its end.
    ctx.access = [](std::string_view n, const shell::CallSource& f) { return qrn::checkAccess(n, f, kOwn); };
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    auto opener = std::make_unique<TestOpener>();
    opener->out = &out;
    plugins.push_back(std::move(opener));
    // Matches the exact name dh_fetch only and answers at once with status 200, so routed shows
    // whether a call got this far.
    shell::CommandHandler router = [&](shell::CommandCall& c) {
        if (c.name != "dh_fetch") return false;
        out.routed.push_back(c.args);
        c.responder->resolve("{\"status\":200}");
        return true;
    };
    shell::CommandCall c{name, args, false, std::make_unique<Recorder>(&out)};
    shell::routeCall(c, from, ctx, plugins, router);
    return out;
}

// The single source that every check expects to pass: window "main", own origin, main frame.
const shell::CallSource kMain{"main", kOwn, true};

std::string urlArgs(const std::string& u) { return nlohmann::json{{"url", u}}.dump(); }

TEST(AccessRules, WhoMayCall) {
    struct Row {
        const char* what;
        shell::CallSource from;
    };
    const std::vector<Row> refused = {
        {"subframe", {"main", kOwn, false}},
        {"other window", {"second", kOwn, true}},
        {"other origin", {"main", "https://example.org", true}},
        {"own host on another scheme", {"main", "http://quarnelo.localhost", true}},
        {"opaque origin", {"main", "null", true}},
    };
    // Names without the "plugin:" prefix pass from kMain even when unknown (such as "nope"), so
    // application commands are gated by their source alone. Plugin names must match a granted
    // entry exactly, as the refusal of "plugin:app.nam" and of the bare "plugin:" below shows.
    for (const char* name : {"plugin:app.name", "plugin:opener.openUrl", "plugin:folder.picked", "plugin:folder.links",
                             "plugin:folder.share", "dh_fetch", "nope"}) {
        EXPECT_EQ(qrn::checkAccess(name, kMain, kOwn), std::nullopt) << name;
        for (const auto& r : refused)
            EXPECT_EQ(qrn::checkAccess(name, r.from, kOwn), "Command " + std::string(name) + " not allowed by ACL")
                << name << " from " << r.what;
    }
    // Shell commands that the capability does not list are refused even from the right place.
    for (const char* name : {"plugin:opener.openPath", "plugin:window.setTitle", "plugin:", "plugin:app.nam",
                             "plugin:folder.remove"})
        EXPECT_EQ(qrn::checkAccess(name, kMain, kOwn), "Command " + std::string(name) + " not allowed by ACL");
}

// The order is the access check, then the plugins, then the router. A granted command that nothing
// handles gets "not found"; a command that is not granted gets the ACL text, even when a plugin
// for it exists.
TEST(AccessRules, RoutingAnswers) {
    EXPECT_EQ(call("plugin:app.name", "{}", kMain).ok, "\"Quarnelo\"");
    EXPECT_EQ(call("plugin:app.version", "{}", kMain).ok, "\"1.0.0\"");
    EXPECT_EQ(call("plugin:app.identifier", "{}", kMain).ok, "\"de.zelvora.quarnelo\"");
    EXPECT_EQ(call("plugin:app.name", "{}", {"main", "https://example.org", true}).err,
              "Command plugin:app.name not allowed by ACL");

    // Granted, but not built in this program.
    EXPECT_EQ(call("plugin:opener.reveal", "{\"path\":\"/home/u/clip.mov\"}", kMain).err, "Command plugin:opener.reveal not found");
    EXPECT_EQ(call("plugin:opener.openPath", "{\"path\":\"/home/u/clip.mov\"}", kMain).err,
              "Command plugin:opener.openPath not allowed by ACL");

    // Application commands: the router takes dh_fetch and declines the rest.
    auto o = call("dh_fetch", "{\"url\":\"u\"}", kMain);
    EXPECT_EQ(o.ok, "{\"status\":200}");
    EXPECT_EQ(o.routed.size(), 1u);
    // Names are compared exactly. A different case, a missing letter or a trailing blank passes
    // the access check as a non-plugin name, then falls through both the plugins and the router to
    // "not found".
    for (const char* n : {"DH_FETCH", "dh_fetc", "dh_fetch ", "Dh_fetch"})
        EXPECT_EQ(call(n, "{}", kMain).err, "Command " + std::string(n) + " not found");

    // The relay command from a subframe or another origin never reaches the router.
    for (const auto& from : {shell::CallSource{"main", kOwn, false}, shell::CallSource{"main", "null", true}}) {
        o = call("dh_fetch", "{}", from);
        EXPECT_EQ(o.err, "Command dh_fetch not allowed by ACL");
        // An empty routed list proves the router was never invoked once access was refused.
        EXPECT_TRUE(o.routed.empty());
    }

    // Without an access rule nothing is granted.
    Outcome out;
    // A default Context has no access rule. An empty plugin list and an empty router are passed as
    // well, and the call is still refused with the ACL text rather than reported as not found.
    shell::Context bare;
    shell::CommandCall c{"plugin:app.name", "{}", false, std::make_unique<Recorder>(&out)};
    shell::routeCall(c, kMain, bare, {}, {});
    EXPECT_EQ(out.err, "Command plugin:app.name not allowed by ACL");
}

// routeCall takes a sixth handler for window commands. It is reached only from kMain; from a
// subframe or an opaque origin the call is refused first, so the Recorder gets no "[]".
TEST(AccessRules, WindowCommandsOnlyPastTheCheck) {
    for (const auto& [from, reached] : {std::pair{kMain, true}, std::pair{shell::CallSource{"main", kOwn, false}, false},
                                        std::pair{shell::CallSource{"main", "null", true}, false}}) {
        Outcome out;
        shell::Context ctx;
        ctx.access = [](std::string_view n, const shell::CallSource& f) { return qrn::checkAccess(n, f, kOwn); };
        std::vector<std::string> taken;
        const shell::CommandHandler window = [&](shell::CommandCall& c) {
            taken.push_back(c.name);
            c.responder->resolve("[]");
            return true;
        };
        shell::CommandCall c{"plugin:folder.links", "{}", false, std::make_unique<Recorder>(&out)};
        shell::routeCall(c, from, ctx, {}, {}, window);
        EXPECT_EQ(!taken.empty(), reached) << from.origin << " main frame " << from.mainFrame;
        EXPECT_EQ(out.ok.has_value(), reached);
    }
}

// Lower-case http, https, mailto and tel are opened unchanged, even with nothing after the scheme.
// The other listed schemes, an upper-case scheme, a leading blank and the empty string are
// rejected with the URL in the message, and nothing is opened.
TEST(OpenUrl, Scope) {
    for (const char* ok : {"https://www.zelvora.de/", "http://example.org:81/a", "mailto:a@b.de", "tel:+4930",
                           "https://", "mailto:"}) {
        auto o = call("plugin:opener.openUrl", urlArgs(ok), kMain);
        EXPECT_EQ(o.ok, "null") << ok;
        ASSERT_EQ(o.opened.size(), 1u) << ok;
        EXPECT_EQ(o.opened[0], ok);
    }
    for (const char* no : {"file:///etc/passwd", "ftp://example.org/", "HTTPS://example.org/", "javascript:alert(1)",
                           "ssh://host", " https://x", "httpx://a", "smb://server/share", ""}) {
        auto o = call("plugin:opener.openUrl", urlArgs(no), kMain);
        EXPECT_EQ(o.err, "Not allowed to open url " + std::string(no)) << no;
        EXPECT_TRUE(o.opened.empty()) << no;
    }
}

// A missing url, a url of the wrong type or null, a JSON array and unparsable text are all
// rejected with a message that mentions "url".
TEST(OpenUrl, BadArgumentsAreRefusedWithoutOpening) {
    for (const char* args : {"{}", "{\"url\":3}", "[]", "not json", "{\"url\":null}"}) {
        auto o = call("plugin:opener.openUrl", args, kMain);
        ASSERT_TRUE(o.err) << args;
        EXPECT_NE(o.err->find("url"), std::string::npos) << args;
        EXPECT_TRUE(o.opened.empty()) << args;
    }
}

// originOf keeps the scheme, the lower-cased host and any port other than the default. It drops
// the user info, path, query, fragment and the ports 443 and 80. It unwraps blob: addresses and
// gives "null" for about:, data:, file: and the empty string.
TEST(Origins, OfAddresses) {
    EXPECT_EQ(shell::originOf("qrn://quarnelo.localhost/quarnelo/index.html?x#y"), "qrn://quarnelo.localhost");
    EXPECT_EQ(shell::originOf("blob:qrn://quarnelo.localhost/1234"), "qrn://quarnelo.localhost");
    EXPECT_EQ(shell::originOf("https://User@Example.org:443/"), "https://example.org");
    EXPECT_EQ(shell::originOf("http://localhost:8080"), "http://localhost:8080");
    EXPECT_EQ(shell::originOf("http://[::1]:80/"), "http://[::1]");
    EXPECT_EQ(shell::originOf("about:blank"), "null");
    EXPECT_EQ(shell::originOf("data:text/html,x"), "null");
    EXPECT_EQ(shell::originOf("file:///x"), "null");
    EXPECT_EQ(shell::originOf(""), "null");
}

TEST(AddonScript, CarriesTheBuildConstants) {
    const std::string_view js = qrn::desktopAddonScript();
    EXPECT_NE(js.find("var DH = '" + std::string(qrn::serviceBaseNoSlash()) + "';"), std::string_view::npos);
    EXPECT_NE(js.find("var SITE = 'https://"), std::string_view::npos);
    EXPECT_EQ(js.find("__QRN_"), std::string_view::npos);
    EXPECT_NE(js.find(qrn::cmd::kOpenUrl), std::string_view::npos);
}

}  // namespace
