#include <QPalette>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "shell/qt/impl.hpp"

namespace shell {

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    if (!navigation_) return true;
    const Url parsed{url.scheme().toLower().toStdString(), url.host().toLower().toStdString(),
                     QString::fromUtf8(url.toEncoded()).toStdString()};
    return navigation_(parsed);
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
    w->page = new ShellPage(profile, std::move(navigation));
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

    // The window's script first, then the plugins' page scripts; main frame only.
    std::vector<std::pair<QString, std::string>> scripts;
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

    w->view->setPage(w->page);
    win->setCentralWidget(w->view);
    w->page->load(QUrl(QString::fromUtf8(kOwnOrigin.data(), static_cast<qsizetype>(kOwnOrigin.size())) +
                       QLatin1Char('/') + QString::fromStdString(assetPath)));
    if (startMaximized) win->showMaximized();
    else win->show();

    a.windows.push_back(w);
    return Window{w};
}

}  // namespace shell
