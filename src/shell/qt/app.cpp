#include <QDir>
#include <QIcon>
#include <QPixmap>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <xcb/xcb.h>

#include "file_services.hpp"
#include "impl.hpp"

namespace shell {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Qt ends the process from inside QApplication's constructor when its platform
// cannot start, so the usual causes are checked first and answered as values.
Result<void> checkPlatform() {
    std::string platform = env("QT_QPA_PLATFORM");
    if (platform.empty()) {
        const bool waylandSession = !env("WAYLAND_DISPLAY").empty() && env("XDG_SESSION_TYPE") == "wayland";
        if (waylandSession) return {};
        if (env("DISPLAY").empty()) {
            if (!env("WAYLAND_DISPLAY").empty()) return {};
            return Error{"Platform", "no display: neither DISPLAY nor WAYLAND_DISPLAY is set"};
        }
        platform = "xcb";
    }
    if (platform.starts_with("xcb")) {
        const std::string display = env("DISPLAY");
        if (display.empty()) return Error{"Platform", "no display: DISPLAY is not set"};
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        const int err = xcb_connection_has_error(c);
        xcb_disconnect(c);
        if (err) return Error{"Platform", "cannot connect to X display " + display};
    } else if (platform.starts_with("wayland") && env("WAYLAND_DISPLAY").empty()) {
        return Error{"Platform", "no display: WAYLAND_DISPLAY is not set"};
    }
    return {};
}

// While QApplication is being constructed, a fatal message from Qt (its platform
// could not start) goes to the builder's failure path instead of Qt's own report.
std::function<void(const Error&)>* gBuildFailure = nullptr;
QtMessageHandler gPreviousHandler = nullptr;

void buildPhaseHandler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (type == QtFatalMsg && gBuildFailure && *gBuildFailure) {
        (*gBuildFailure)(Error{"Platform", msg.trimmed().toStdString()});
        std::abort();  // the failure path must not return; never let Qt go on
    }
    if (gPreviousHandler) gPreviousHandler(type, ctx, msg);
}

}  // namespace

const Context& App::context() const { return impl->context; }

Plugin* App::plugin(std::string_view name) const {
    for (auto& p : impl->plugins)
        if (p->name() == name) return p.get();
    return nullptr;
}

Result<App> AppBuilder::build(Context context) {
    if (auto r = checkPlatform(); !r) return r.error();

    registerOwnScheme();

    auto impl = std::make_shared<AppImpl>();
    impl->context = std::move(context);
    impl->plugins = std::move(plugins);
    impl->handler = std::move(handler);
    impl->setupFn = std::move(setupFn);

    // Qt sees only the program's name: no command-line argument can switch an
    // engine feature on (remote debugging, sandbox off, ...).
    static char* argv0 = program_invocation_name;
    static char* qtArgv[] = {argv0, nullptr};
    static int qtArgc = 1;
    gBuildFailure = &buildFailure;
    gPreviousHandler = qInstallMessageHandler(buildPhaseHandler);
    impl->qapp = std::make_unique<QApplication>(qtArgc, qtArgv);
    qInstallMessageHandler(gPreviousHandler);
    gBuildFailure = nullptr;
    // Before anything opens the profile: two programs on one profile destroy each
    // other's stored data. A second start hands over to the running one and ends.
    auto claimed = claimProfile(*impl);
    if (!claimed) return claimed.error();
    if (!claimed.value()) {
        std::fputs("Quarnelo läuft bereits; sein Fenster ist nach vorn geholt.\n", stderr);
        std::fflush(stderr);
        impl->qapp.reset();
        std::exit(0);
    }
    loadToolkitTranslations(*impl->qapp);
    const PackageInfo& pkg = impl->context.package;
    QCoreApplication::setApplicationName(QString::fromStdString(pkg.productName));
    QCoreApplication::setApplicationVersion(QString::fromStdString(pkg.version));
    QGuiApplication::setDesktopFileName(QString::fromStdString(impl->context.identifier));
    if (const auto& icon = impl->context.defaultWindowIcon) {
        QPixmap pm;
        if (pm.loadFromData(icon->png.data(), static_cast<uint>(icon->png.size()), "PNG"))
            QApplication::setWindowIcon(QIcon(pm));
    }

    App app{impl};
    for (auto& p : impl->plugins) {
        if (auto r = p->initialize(app); !r)
            return Error{"PluginInitialization", p->name() + ": " + r.error().debug()};
    }
    return app;
}

void App::run() {
    std::shared_ptr<AppImpl> a = impl;
    QTimer::singleShot(0, a->qapp.get(), [a] {
        if (!a->setupFn) return;
        SetupFn fn = std::move(a->setupFn);
        App app{a};
        if (auto r = fn(app); !r) {
            std::fprintf(stderr, "window shell setup failed: %s\n", r.error().debug().c_str());
            std::fflush(stderr);
            std::abort();
        }
    });
    const int code = QApplication::exec();
    a->shutdown();
    impl.reset();
    a.reset();
    std::exit(code);
}

QString AppImpl::profileFolder() const {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) return {};
    return QDir(base).filePath(QString::fromStdString(context.identifier));
}

QWebEngineProfile* AppImpl::ensureProfile() {
    if (profile) return profile;
    const QString dir = profileFolder();
    const QString id = QString::fromStdString(context.identifier);
    // The engine writes a first settings file below the application name's data
    // folder as soon as a named profile exists; naming the application by its
    // identifier meanwhile keeps that file inside the profile's own folder.
    const QString appName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(id);
    profile = new QWebEngineProfile(id);
    QCoreApplication::setApplicationName(appName);
    if (!dir.isEmpty()) {
        profile->setPersistentStoragePath(dir);
        profile->setCachePath(QDir(dir).filePath(QStringLiteral("cache")));
    }
    scheme = std::make_unique<AssetSchemeHandler>(context.assets, context.ownHost);
    profile->installUrlSchemeHandler(QByteArray(kOwnScheme.data(), static_cast<int>(kOwnScheme.size())),
                                     scheme.get());
    watchDownloads(profile);
    return profile;
}

void AppImpl::shutdown() {
    for (auto& w : windows) {
        delete w->page;
        w->page = nullptr;
        w->window.reset();
    }
    windows.clear();
    delete profile;
    profile = nullptr;
    scheme.reset();
}

}  // namespace shell
