#include <QCloseEvent>
#include <QElapsedTimer>
#include <QPalette>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "bridge.hpp"
#include "impl.hpp"
#include "schemes.hpp"

namespace shell {

namespace {

Url toShellUrl(const QUrl& url, bool mainFrame) {
    std::string scheme = url.scheme().toLower().toStdString();
    const bool loads = engineLoadsScheme(scheme);
    return Url{std::move(scheme), url.host(QUrl::EncodeUnicode).toLower().toStdString(),
               QString::fromUtf8(url.toEncoded()).toStdString(), mainFrame, loads};
}

// Holds the window's close until the page agreed and has tidied up (closeWhen).
class CloseGuard : public QObject {
public:
    CloseGuard(QMainWindow* window, QWebEnginePage* page, QString script)
        : QObject(window), window_(window), page_(page), script_(std::move(script)) {
        window->installEventFilter(this);
        connect(page, &QWebEnginePage::windowCloseRequested, this, [this] {
            if (polling_) return;
            polling_ = true;
            waited_.start();
            poll();
        });
    }

    bool eventFilter(QObject* obj, QEvent* event) override {
        if (obj != window_ || event->type() != QEvent::Close || agreed_) return false;
        event->ignore();
        // The page's beforeunload answers; windowCloseRequested follows when it agrees.
        // While the page tidies up after agreeing, a further close changes nothing.
        if (!polling_) page_->triggerAction(QWebEnginePage::RequestClose);
        return true;
    }

private:
    void poll() {
        page_->runJavaScript(script_, [this](const QVariant& v) {
            // A page that cannot answer (gone, or no such hook) does not hold the window.
            const bool done = v.typeId() != QMetaType::Bool || v.toBool();
            if (done || waited_.elapsed() > kMaxWaitMs) {
                agreed_ = true;
                window_->close();
            } else {
                QTimer::singleShot(kPollMs, this, [this] { poll(); });
            }
        });
    }

    static constexpr int kPollMs = 50;
    static constexpr qint64 kMaxWaitMs = 20000;
    QMainWindow* window_;
    QWebEnginePage* page_;
    QString script_;
    QElapsedTimer waited_;
    bool polling_ = false;
    bool agreed_ = false;
};

}  // namespace

ShellPage::ShellPage(QWebEngineProfile* profile, NavigationHandler navigation, std::string ownHost)
    : QWebEnginePage(profile), navigation_(std::move(navigation)), ownHost_(std::move(ownHost)) {
    // The engine asks for a new window before any navigation check of it. The
    // program has one window: the request only goes to the handler, which sends
    // outside addresses to the browser.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        if (navigation_) (void)navigation_(toShellUrl(request.requestedUrl(), true));
    });
    setUpFileAccess();
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    if (!navigation_) return true;
    return navigation_(toShellUrl(url, isMainFrame));
}

const std::string& Window::label() const { return impl->label; }

Result<Window> WindowBuilder::build() {
    AppImpl& a = *app.impl;
    for (const auto& w : a.windows)
        if (w->label == label) return Error{"WindowLabelTaken", label};

    QWebEngineProfile* profile = a.ensureProfile();
    auto w = std::make_shared<WindowImpl>();
    w->label = label;
    w->window = std::make_unique<QMainWindow>();
    QMainWindow* win = w->window.get();
    win->setWindowTitle(QString::fromStdString(titleText));
    win->resize(inner.width, inner.height);
    if (minInner.width > 0 || minInner.height > 0) win->setMinimumSize(minInner.width, minInner.height);

    w->view = new QWebEngineView(win);
    w->page = new ShellPage(profile, std::move(navigation), a.context.ownHost);
    if (hasBackground) {
        const QColor c(backgroundColor.r, backgroundColor.g, backgroundColor.b, backgroundColor.a);
        for (QWidget* widget : {static_cast<QWidget*>(win), static_cast<QWidget*>(w->view)}) {
            QPalette pal = widget->palette();
            pal.setColor(QPalette::Window, c);
            pal.setColor(QPalette::Base, c);
            widget->setPalette(pal);
            widget->setAutoFillBackground(true);
        }
        w->page->setBackgroundColor(c);
    }
    w->page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // Addresses of schemes the engine cannot load itself reach the navigation handler
    // too (the engine would hand an accepted one to the desktop); the handler decides.
    w->page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);

    // The command bridge: one channel object per window, reached from the main world.
    auto* channel = new QWebChannel(w->page);
    w->bridge = new CommandBridge(a, *w, channel);
    channel->registerObject(QStringLiteral("qrnBridge"), w->bridge);
    w->page->setWebChannel(channel, QWebEngineScript::MainWorld);

    // The command bridge, the window's script, then the plugins' page scripts; main frame only.
    std::vector<std::pair<QString, std::string>> scripts;
    scripts.emplace_back(QStringLiteral("bridge"), bridgePageScript().toStdString());
    if (!script.empty()) scripts.emplace_back(QStringLiteral("init"), script);
    for (const auto& p : a.plugins)
        if (std::string js = p->pageScript(); !js.empty())
            scripts.emplace_back(QString::fromStdString("plugin:" + p->name()), std::move(js));
    for (auto& [name, js] : scripts) {
        QWebEngineScript s;
        s.setName(name);
        s.setSourceCode(QString::fromStdString(js));
        s.setInjectionPoint(QWebEngineScript::DocumentCreation);
        s.setWorldId(QWebEngineScript::MainWorld);
        s.setRunsOnSubFrames(false);
        w->page->scripts().insert(s);
    }

    if (!closeScript.empty()) new CloseGuard(win, w->page, QString::fromStdString(closeScript));

    w->view->setPage(w->page);
    win->setCentralWidget(w->view);
    w->page->load(QUrl(QString::fromStdString(ownOrigin(a.context.ownHost)) +
                       QLatin1Char('/') + QString::fromStdString(assetPath)));
    if (startMaximized) win->showMaximized();
    else win->show();

    a.windows.push_back(w);
    return Window{w};
}

}  // namespace shell
