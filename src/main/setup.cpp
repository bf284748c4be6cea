/*
 * Opens window `main` and wires its navigation handler. The handler builds a NavTarget from each
 * URL, looks up the opener plugin on every navigation and applies windowNavigation.
 */
#include "setup.hpp"

#include "addon.hpp"
#include "navigation.hpp"
#include "opener.hpp"
#include "service_base.hpp"

namespace qrn {

shell::Result<void> setupStep(shell::App& app) {
    // The copied handle lets the lambda reach the app's plugins after setup has returned.
    shell::App handle = app;  // kept by the navigation handler for as long as the window lives
    auto navigate = [handle](const shell::Url& url) {
        auto* opener = dynamic_cast<LinkOpener*>(handle.plugin("opener"));
        // An empty host becomes no host, which the navigation policy treats as a hostless address.
        const NavTarget target{url.scheme, url.host.empty() ? std::nullopt : std::optional(url.host), url.serialized};
        return windowNavigation(target, url.mainFrame, shell::kOwnScheme, url.engineLoads,
                                [opener](const std::string& a) {
                                    // Without the plugin an error text is answered, which the
                                    // policy ignores, so the navigation is still cancelled.
                                    return opener ? opener->open(a) : std::optional<std::string>("no opener");
                                });
    };
    auto window = shell::WindowBuilder(app, "main", "index.html")
                      .title(app.context().package.productName)
                      .innerSize({1440, 900})
                      .minInnerSize({960, 600})
                      .maximized(true)
                      .background({28, 28, 30, 255})
                      .initScript(withServiceBase(desktopAddonScript()))
                      .onNavigation(navigate)
                      // The studio discards a running export before the window goes.
                      .closeWhen("typeof window.__qrnClosing !== 'function' || window.__qrnClosing()")
                      .build();
    // A failed window build is passed on as the setup result.
    if (!window) return window.error();
    return {};
}

}  // namespace qrn
