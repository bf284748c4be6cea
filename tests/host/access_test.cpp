#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/core/access.hpp"
#include "main/core/calls.hpp"

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kOwn = "qrn://app.localhost";

struct Recorder : shell::Responder {
    std::optional<std::string>* ok;
    std::optional<std::string>* err;
    Recorder(std::optional<std::string>* o, std::optional<std::string>* e) : ok(o), err(e) {}
    void resolve(std::string j) override { *ok = std::move(j); }
    void reject(std::string e) override { *err = std::move(e); }
};

struct Outcome {
    std::optional<std::string> ok, err;
    std::vector<std::string> opened;
    std::vector<std::string> handled;
};

Outcome call(const std::string& name, const std::string& args, const qrn::CallSource& from) {
    Outcome out;
    shell::CommandCall c{name, args, false, std::make_unique<Recorder>(&out.ok, &out.err)};
    qrn::ShellCommands sc{[&](const std::string& u) {
                              out.opened.push_back(u);
                              return std::optional<std::string>{};
                          },
                          {"Quarnelo", "1.0.0", "de.zelvora.quarnelo"}};
    shell::CommandHandler router = [&](shell::CommandCall& c) {
        if (c.name != "dh_fetch") return false;
        out.handled.push_back(c.args);
        c.responder->resolve("{\"status\":200}");
        return true;
    };
    qrn::dispatchCall(c, from, kOwn, sc, router);
    return out;
}

const qrn::CallSource kMain{"main", kOwn, true};

TEST(AccessRules, WhoMayCall) {
    struct Row {
        const char* what;
        qrn::CallSource from;
    };
    const std::vector<Row> refused = {
        {"subframe", {"main", kOwn, false}},
        {"other window", {"second", kOwn, true}},
        {"other origin", {"main", "https://example.org", true}},
        {"own host, other scheme", {"main", "http://app.localhost", true}},
        {"opaque origin", {"main", "null", true}},
    };
    for (const char* name : {"plugin:app.name", "plugin:links.open", "dh_fetch", "nope"}) {
        EXPECT_EQ(qrn::checkAccess(name, kMain, kOwn), std::nullopt) << name;
        for (const auto& r : refused)
            EXPECT_EQ(qrn::checkAccess(name, r.from, kOwn), "Command " + std::string(name) + " not allowed by ACL")
                << name << " from " << r.what;
    }
    // Commands of the shell that the capability does not list are refused even from the right place.
    for (const char* name : {"plugin:links.openPath", "plugin:window.setTitle", "plugin:", "plugin:app.nam"})
        EXPECT_EQ(qrn::checkAccess(name, kMain, kOwn), "Command " + std::string(name) + " not allowed by ACL");
}

TEST(AccessRules, AnswersOfDispatch) {
    auto o = call("plugin:app.name", "{}", kMain);
    EXPECT_EQ(o.ok, "\"Quarnelo\"");
    EXPECT_EQ(call("plugin:app.version", "{}", kMain).ok, "\"1.0.0\"");
    EXPECT_EQ(call("plugin:app.identifier", "{}", kMain).ok, "\"de.zelvora.quarnelo\"");

    // Granted but not built here.
    EXPECT_EQ(call("plugin:links.reveal", "{\"path\":\"/x\"}", kMain).err, "Command plugin:links.reveal not found");

    // Application commands: the router takes dh_fetch and declines the rest.
    o = call("dh_fetch", "{\"url\":\"u\"}", kMain);
    EXPECT_EQ(o.ok, "{\"status\":200}");
    EXPECT_EQ(o.handled.size(), 1u);
    for (const char* n : {"DH_FETCH", "dh_fetc", "dh_fetch ", "Dh_fetch"})
        EXPECT_EQ(call(n, "{}", kMain).err, "Command " + std::string(n) + " not found");

    // The relay command from a subframe never reaches the router.
    o = call("dh_fetch", "{}", {"main", kOwn, false});
    EXPECT_EQ(o.err, "Command dh_fetch not allowed by ACL");
    EXPECT_TRUE(o.handled.empty());
}

TEST(OpenUrl, Scope) {
    for (const char* ok : {"https://www.zelvora.de/", "http://example.org:81/a", "mailto:a@b.de", "tel:+4930",
                           "https://", "mailto:"}) {
        auto o = call("plugin:links.open", nlohmann::json{{"url", ok}}.dump(), kMain);
        EXPECT_EQ(o.ok, "null") << ok;
        ASSERT_EQ(o.opened.size(), 1u) << ok;
        EXPECT_EQ(o.opened[0], ok);
    }
    for (const char* no : {"file:///etc/passwd", "ftp://example.org/", "HTTPS://example.org/", "javascript:alert(1)",
                           "ssh://host", " https://x", "httpx://a", "smb://server/share", ""}) {
        auto o = call("plugin:links.open", nlohmann::json{{"url", no}}.dump(), kMain);
        EXPECT_EQ(o.err, "Not allowed to open url " + std::string(no)) << no;
        EXPECT_TRUE(o.opened.empty()) << no;
    }
}

TEST(OpenUrl, BadArgumentsAreRefusedWithoutOpening) {
    for (const char* args : {"{}", "{\"url\":3}", "[]", "not json", "{\"url\":null}"}) {
        auto o = call("plugin:links.open", args, kMain);
        ASSERT_TRUE(o.err) << args;
        EXPECT_NE(o.err->find("url"), std::string::npos) << args;
        EXPECT_TRUE(o.opened.empty()) << args;
    }
}

TEST(Origins, OfAddresses) {
    EXPECT_EQ(qrn::originOf("qrn://app.localhost/quarnelo/index.html?x#y"), "qrn://app.localhost");
    EXPECT_EQ(qrn::originOf("blob:qrn://app.localhost/1234"), "qrn://app.localhost");
    EXPECT_EQ(qrn::originOf("https://User@Example.org:443/"), "https://example.org");
    EXPECT_EQ(qrn::originOf("http://localhost:8080"), "http://localhost:8080");
    EXPECT_EQ(qrn::originOf("http://[::1]:80/"), "http://[::1]");
    EXPECT_EQ(qrn::originOf("about:blank"), "null");
    EXPECT_EQ(qrn::originOf("data:text/html,x"), "null");
    EXPECT_EQ(qrn::originOf("file:///x"), "null");
    EXPECT_EQ(qrn::originOf(""), "null");
}

}  // namespace
