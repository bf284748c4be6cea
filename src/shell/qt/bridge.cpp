#include "bridge.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <atomic>

#include "shell/calls.hpp"
#include "impl.hpp"

namespace shell {

std::string_view bridgeScript();  // generated from bridge.js

QString bridgePageScript() {
    QFile lib(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString text;
    if (lib.open(QIODevice::ReadOnly)) text = QString::fromUtf8(lib.readAll());
    const std::string_view own = bridgeScript();
    return text + QLatin1Char('\n') + QString::fromUtf8(own.data(), static_cast<qsizetype>(own.size()));
}

namespace {

// Settles one page promise from any thread, by a queued call to the window thread.
class PageResponder : public Responder {
public:
    PageResponder(CommandBridge* bridge, QString doc, double id, quint64 generation)
        : bridge_(bridge), doc_(std::move(doc)), id_(id), generation_(generation) {}

    void resolve(std::string json) override { send(true, std::move(json), nullptr); }
    void resolve(std::string json, std::shared_ptr<void> keep) override { send(true, std::move(json), std::move(keep)); }
    void reject(std::string error) override { send(false, std::move(error), nullptr); }

private:
    void send(bool ok, std::string payload, std::shared_ptr<void> keep) {
        if (done_.exchange(true)) return;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QString text = QString::fromStdString(payload);
        payload = std::string();  // the copy for the window thread replaces it
        // The window thread hands answers to the page one by one, slower than a
        // large one arrives; `keep` goes once this one is handed on.
        QMetaObject::invokeMethod(
            app,
            [bridge = bridge_, doc = doc_, id = id_, gen = generation_, ok, text = std::move(text),
             keep = std::move(keep)]() mutable {
                if (bridge) bridge->deliver(doc, id, gen, ok, text);
                text = QString();
                keep.reset();
            },
            Qt::QueuedConnection);
    }

    QPointer<CommandBridge> bridge_;  // dereferenced on the window thread only
    QString doc_;
    double id_;
    quint64 generation_;
    std::atomic<bool> done_{false};
};

}  // namespace

CommandBridge::CommandBridge(AppImpl& app, WindowImpl& window, QObject* parent)
    : QObject(parent), app_(app), window_(window) {}

void CommandBridge::hello(const QString& doc) {
    if (doc == doc_) return;
    doc_ = doc;
    ++generation_;
}

void CommandBridge::invoke(const QString& doc, double id, const QString& name, const QString& args) {
    // Only the current document of the main frame, which introduced itself through
    // its bridge, has its calls run. Anything else (a replaced document, a caller
    // that made up its token) is refused unrun: it could never be answered.
    if (doc_.isEmpty() || doc != doc_) {
        emit answer(doc, id, false, QStringLiteral("Command %1 refused: unknown document").arg(name));
        return;
    }
    CommandCall call{name.toStdString(), args.toStdString(), false,
                     std::make_unique<PageResponder>(this, doc, id, generation_)};
    // Only the main frame's main world has the channel; the origin is the one of the
    // document the window shows, never what the page says.
    const QByteArray url = window_.page ? window_.page->url().toEncoded() : QByteArray();
    const CallSource from{window_.label, originOf(std::string_view(url.constData(), static_cast<std::size_t>(url.size()))),
                          true};
    const CommandHandler own = [page = window_.page](CommandCall& c) { return page && page->folderCommand(c); };
    routeCall(call, from, app_.context, app_.plugins, app_.handler, own);
}

void CommandBridge::deliver(const QString& doc, double id, quint64 generation, bool ok, const QString& payload) {
    if (generation != generation_ || doc != doc_) return;
    emit answer(doc, id, ok, payload);
}

}  // namespace shell
