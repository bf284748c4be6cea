// Downloads of the page (an <a download> of a blob address): saved into the user's
// download folder under a name that no file there has yet, never over a file.
//
// A failed download is shown where the page shows every message: the window shell
// writes its German text into the page's status line (the element with id "status",
// class "st err"), from a script world of its own that the page's scripts cannot
// reach. A page without such an element shows nothing; the text also goes to the
// standard error stream.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <cstdio>
#include <memory>

#include "shell/files.hpp"
#include "file_services.hpp"

namespace shell {

namespace {

void showFailure(QWebEnginePage* page, const QString& text) {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
    if (!page) return;
    // The text as a JSON string literal: nothing in it can end the script.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    const QString literal = QString::fromUtf8(array.mid(1, array.size() - 2));
    page->runJavaScript(QStringLiteral("(function (t) { var el = document.getElementById('status');"
                                       " if (!el) return; el.className = 'st err'; el.textContent = t; })(") +
                            literal + QStringLiteral(");"),
                        QWebEngineScript::ApplicationWorld);
}

QString quoted(const QString& name) { return QStringLiteral("„") + name + QStringLiteral("“"); }

QString interruptedText(const QString& name, QWebEngineDownloadRequest::DownloadInterruptReason reason) {
    QString text = QStringLiteral("Download fehlgeschlagen: %1 wurde nicht vollständig gespeichert").arg(quoted(name));
    switch (reason) {
    case QWebEngineDownloadRequest::FileNoSpace:
    case QWebEngineDownloadRequest::FileTooLarge:
        return text + QStringLiteral(" – ist die Festplatte voll?");
    case QWebEngineDownloadRequest::FileAccessDenied:
        return text + QStringLiteral(" – keine Schreibrechte im Download-Ordner.");
    default:
        return text + QLatin1Char('.');
    }
}

const QString kPartial = QString::fromLatin1(kPartialSuffix.data(), static_cast<qsizetype>(kPartialSuffix.size()));

// Removes what a download that did not finish left: the engine's partial file and
// the still empty claim (the engine moves its file there only when done).
void removeLeftovers(const QString& target) {
    QFile::remove(target + kPartial);
    if (QFileInfo(target).size() == 0) QFile::remove(target);
}

// Names being written right now count as taken, though their files may not exist yet.
struct DownloadState {
    QSet<QString> reserved;
};

}  // namespace

void watchDownloads(QWebEngineProfile* profile) {
    auto state = std::make_shared<DownloadState>();
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, [state](QWebEngineDownloadRequest* d) {
        const QPointer<QWebEnginePage> page = d->page();
        const QString suggested = d->suggestedFileName();
        auto fail = [&](const QString& text) {
            d->cancel();
            showFailure(page, text);
        };
        const std::string name = downloadFileName(suggested.toStdString());
        const QString fileName = QString::fromStdString(name);
        const QString dirPath = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QDir dir(dirPath);
        if (dirPath.isEmpty() || !dir.mkpath(QStringLiteral("."))) {
            fail(QStringLiteral("Download fehlgeschlagen: %1 – der Download-Ordner %2 ist nicht verfügbar.")
                     .arg(quoted(fileName), quoted(dirPath)));
            return;
        }
        const auto free = freeFileName(name, [&](const std::string& n) {
            const QString p = dir.absoluteFilePath(QString::fromStdString(n));
            const QFileInfo info(p);
            // The engine writes into "<name>.download" first and overwrites what is there.
            const QFileInfo partial(p + kPartial);
            return info.exists() || info.isSymLink() || partial.exists() || partial.isSymLink() ||
                   state->reserved.contains(p);
        });
        if (!free) {
            fail(QStringLiteral("Download fehlgeschlagen: %1 – im Download-Ordner ist kein freier Name mehr frei.")
                     .arg(quoted(fileName)));
            return;
        }
        const QString freeName = QString::fromStdString(*free);
        const QString target = dir.absoluteFilePath(freeName);
        // The name is claimed on disk before the engine writes: a file that appeared
        // meanwhile makes the claim fail instead of being overwritten.
        QFile claim(target);
        if (!claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            fail(QStringLiteral("Download fehlgeschlagen: %1 konnte im Download-Ordner nicht angelegt werden.")
                     .arg(quoted(freeName)));
            return;
        }
        claim.close();
        state->reserved.insert(target);

        auto reported = std::make_shared<bool>(false);
        QObject::connect(d, &QWebEngineDownloadRequest::stateChanged, d,
                         [d, state, target, freeName, page, reported](QWebEngineDownloadRequest::DownloadState s) {
            if (s == QWebEngineDownloadRequest::DownloadCompleted) {
                state->reserved.remove(target);
            } else if (s == QWebEngineDownloadRequest::DownloadInterrupted ||
                       s == QWebEngineDownloadRequest::DownloadCancelled) {
                // An interrupted download would wait to be resumed; nothing resumes it.
                if (s == QWebEngineDownloadRequest::DownloadInterrupted) d->cancel();
                removeLeftovers(target);
                state->reserved.remove(target);
                if (!*reported) showFailure(page, interruptedText(freeName, d->interruptReason()));
                *reported = true;
            }
        });
        d->setDownloadDirectory(dir.absolutePath());
        d->setDownloadFileName(freeName);
        d->accept();
    });
}

}  // namespace shell
