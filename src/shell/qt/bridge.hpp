#pragma once
// The command bridge of one web view: page scripts call host commands through a
// QWebChannel object; answers go back as a signal, on the window thread.
#include <QObject>
#include <QString>
#include <string>

namespace shell {

struct AppImpl;
struct WindowImpl;

// The page-side half (qwebchannel.js, then the bridge script), installed in the main
// frame of every document at its creation.
QString bridgePageScript();

class CommandBridge : public QObject {
    Q_OBJECT
public:
    CommandBridge(AppImpl& app, WindowImpl& window, QObject* parent);

    // Called on the window thread for each answer; drops answers for replaced documents.
    void deliver(const QString& doc, double id, quint64 generation, bool ok, const QString& payload);

public slots:
    void hello(const QString& doc);
    void invoke(const QString& doc, double id, const QString& name, const QString& args);

signals:
    void answer(const QString& doc, double id, bool ok, const QString& payload);

private:
    AppImpl& app_;
    WindowImpl& window_;
    QString doc_;
    quint64 generation_ = 0;
};

}  // namespace shell
