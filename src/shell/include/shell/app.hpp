#pragma once
// The window shell as the program sees it: an application builder with plugins,
// one command handler and one setup callback; windows with one web view each.
// Engine-neutral; src/shell/qt implements it with Qt WebEngine.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.hpp"
#include "shell/context.hpp"
#include "shell/result.hpp"
#include "shell/url.hpp"

namespace shell {

class App;

// A plugin of the window shell (the link opener is one). Everything is optional.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Called once while the application is built, before any window exists.
    virtual Result<void> initialize(App&) { return {}; }
    // Page script that the shell installs in the main frame of every window's
    // documents, beside the window's own initialization script.
    virtual std::string pageScript() const { return {}; }
    // A page command meant for this plugin; true when it took the call.
    virtual bool handle(CommandCall&) { return false; }
};

// Runs once on the event loop's first ready event, before any window exists.
using SetupFn = std::function<Result<void>(App&)>;

// Asked before every navigation of a web view; false cancels it.
using NavigationHandler = std::function<bool(const Url&)>;

struct Size {
    int width = 0;
    int height = 0;
};

struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct AppImpl;
struct WindowImpl;

// A copyable handle of the running application.
class App {
public:
    const Context& context() const;
    // The registered plugin of that name, or nullptr.
    Plugin* plugin(std::string_view name) const;
    // Runs the event loop; calls the setup callback once on its first ready
    // event and ends the process with the loop's exit code.
    [[noreturn]] void run();

    std::shared_ptr<AppImpl> impl;
};

class AppBuilder {
public:
    AppBuilder& plugin(std::unique_ptr<Plugin> p) {
        plugins.push_back(std::move(p));
        return *this;
    }
    // Replaces the default handler, which declines every command.
    AppBuilder& commandHandler(CommandHandler h) {
        handler = std::move(h);
        return *this;
    }
    // Replaces the default setup callback, which does nothing.
    AppBuilder& setup(SetupFn f) {
        setupFn = std::move(f);
        return *this;
    }
    // Where a failure goes that the engine finds while `build` runs but cannot
    // return (some engines end the process themselves when their platform fails
    // to start). It gets the same kind of error value as `build` answers and must
    // not return. Unset, the engine's own report stands.
    AppBuilder& onUnreturnedBuildFailure(std::function<void(const Error&)> f) {
        buildFailure = std::move(f);
        return *this;
    }
    // Creates the engine, its event loop and the plugins. Fails with a value when
    // the platform cannot be used (for instance: no display).
    Result<App> build(Context context);

    std::vector<std::unique_ptr<Plugin>> plugins;
    CommandHandler handler;
    SetupFn setupFn;
    std::function<void(const Error&)> buildFailure;
};

class Window {
public:
    const std::string& label() const;
    std::shared_ptr<WindowImpl> impl;
};

// Settings of one window and its web view; unset values keep the engine's defaults.
class WindowBuilder {
public:
    // `assetPath` is a path of the embedded asset set, such as "index.html".
    WindowBuilder(App app, std::string label, std::string assetPath)
        : app(std::move(app)), label(std::move(label)), assetPath(std::move(assetPath)) {}

    WindowBuilder& title(std::string t) { titleText = std::move(t); return *this; }
    WindowBuilder& innerSize(Size s) { inner = s; return *this; }
    WindowBuilder& minInnerSize(Size s) { minInner = s; return *this; }
    WindowBuilder& maximized(bool m) { startMaximized = m; return *this; }
    // For the window and its web view together: nothing white shows before the first paint.
    WindowBuilder& background(Color c) { backgroundColor = c; hasBackground = true; return *this; }
    // The one script that runs in the main frame of every document at its creation,
    // before the document's own scripts; frames inside a document do not get it.
    WindowBuilder& initScript(std::string js) { script = std::move(js); return *this; }
    WindowBuilder& onNavigation(NavigationHandler h) { navigation = std::move(h); return *this; }
    // Closing the window first runs the page's beforeunload (which may have the user
    // confirm); once the page agrees, the expression `js` is evaluated in it until it
    // gives true, so the page can tidy up first, and then the window goes.
    WindowBuilder& closeWhen(std::string js) { closeScript = std::move(js); return *this; }

    Result<Window> build();

    App app;
    std::string label;
    std::string assetPath;
    std::string titleText;
    Size inner{800, 600};
    Size minInner{0, 0};
    bool startMaximized = false;
    Color backgroundColor{255, 255, 255, 255};
    bool hasBackground = false;
    std::string script;
    NavigationHandler navigation;
    std::string closeScript;
};

// The window shell's own scheme; with the context's host it makes the origin the
// embedded asset set is served from.
inline constexpr std::string_view kOwnScheme = "qrn";

inline std::string ownOrigin(std::string_view host) { return std::string(kOwnScheme) + "://" + std::string(host); }

}  // namespace shell
