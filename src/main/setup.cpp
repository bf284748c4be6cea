#include "main/setup.hpp"

#include "main/addon.hpp"

namespace qrn {

shell::Result<void> setupStep(shell::App& app) {
    shell::App handle = app;  // kept by the navigation handler for as long as the window lives
    auto window = shell::WindowBuilder(app, "main", "index.html")
                      .title(app.context().package.productName)
                      .innerSize({1440, 900})
                      .minInnerSize({960, 600})
                      .maximized(true)
                      .background({28, 28, 30, 255})
                      .initScript(std::string(desktopAddonScript()))
                      .onNavigation([handle](const shell::Url&) { return true; })
                      .build();
    if (!window) return window.error();
    return {};
}

}  // namespace qrn
