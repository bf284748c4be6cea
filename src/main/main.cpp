// Program entry: assembles the application and hands the process to the event loop.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "big_stack.hpp"
#include "router.hpp"
#include "embedded_assets.hpp"
#include "opener.hpp"
#include "setup.hpp"
#include "manifest.hpp"
#include "shell/app.hpp"

namespace {

[[noreturn]] void fail(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

// Any failure that escapes as an exception, on any thread, ends the process at once.
[[noreturn]] void onTerminate() {
    std::string text = "fatal failure";
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            text += ": ";
            text += ex.what();
        } catch (...) {
        }
    }
    fail(text);
}

[[noreturn]] void failStart(const shell::Error& e) {
    fail("Ombrel App konnte nicht gestartet werden: " + e.debug());
}

}  // namespace

int main() {
    std::set_terminate(onTerminate);

    shell::AppBuilder builder;
    builder.plugin(qrn::makeLinkOpener());
    builder.commandHandler(qrn::commandRouter());
    builder.setup(qrn::setupStep);
    builder.onUnreturnedBuildFailure(failStart);

    // The manifest is built on a thread of its own with a large stack; nothing
    // else runs meanwhile.
    int err = 0;
    auto context = qrn::runWithStackFor(
        qrn::kManifestStack, [assets = qrn::embeddedAssets()]() mutable { return qrn::manifest::build(assets); }, err);
    if (err || !context) fail("unable to create thread with 8MiB stack: " + qrn::osErrorText(err));

    auto app = builder.build(std::move(*context));
    if (!app) failStart(app.error());
    std::move(app).value().run();
}
