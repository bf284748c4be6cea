// The page's folder picker: a folder dialog of the desktop, and access for the page
// to the folders the user picked there and to nothing else.
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineView>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/files.hpp"
#include "shell/picked.hpp"
#include "impl.hpp"

namespace shell {

namespace {

QString fromView(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool isOrigin(const QUrl& origin, const std::string& host) {
    return origin.scheme() == fromView(kOwnScheme) && origin.host() == fromView(host);
}

// Looks through the folder for a link that leads out of it; a wait dialog with a
// cancel button shows when that takes a while (a large tree).
LinkSearch searchFolder(QWidget* parent, const QString& root) {
    std::atomic<bool> cancel{false};
    LinkSearch result;
    QEventLoop loop;
    std::thread worker([&] {
        result = findLeavingLink(root.toStdString(), cancel);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QProgressDialog wait(QStringLiteral("Der Ordner wird auf Verknüpfungen geprüft …"), QStringLiteral("Abbrechen"),
                         0, 0, parent);
    wait.setWindowModality(Qt::WindowModal);
    wait.setMinimumDuration(700);
    QObject::connect(&wait, &QProgressDialog::canceled, [&cancel] { cancel = true; });
    loop.exec();
    worker.join();
    return result;
}

}  // namespace

void ShellPage::setUpFileAccess() {
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this, [this](QWebEngineFileSystemAccessRequest request) {
        // The engine asks for read and then for write access to a folder the picker
        // returned. A handle can also come back from the page's own storage; only
        // what the user picked in this run, and what lies below it, is granted. The
        // engine names the path as a URL without scheme.
        const QUrl url = request.filePath();
        const QString local = url.isLocalFile() ? url.toLocalFile() : url.scheme().isEmpty() ? url.path() : QString();
        const QString path = local.isEmpty() ? QString() : QFileInfo(local).canonicalFilePath();
        bool granted = false;
        if (!path.isEmpty() && isOrigin(request.origin(), ownHost_)) {
            for (const QString& root : pickedFolders_)
                if (pathWithin(root.toStdString(), path.toStdString())) granted = true;
        }
        if (granted) request.accept();
        else request.reject();
    });
}

QStringList ShellPage::chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                                   const QStringList& acceptedMimeTypes) {
    if (mode != FileSelectUploadFolder) return QWebEnginePage::chooseFiles(mode, oldFiles, acceptedMimeTypes);
    QWidget* parent = QWebEngineView::forPage(this);
    QString start = oldFiles.isEmpty() ? QString() : oldFiles.first();
    for (;;) {
        const QString dir = QFileDialog::getExistingDirectory(parent, QString(), start);
        if (dir.isEmpty()) return {};  // cancelled: the page gets its AbortError
        const QString canonical = QFileInfo(dir).canonicalFilePath();
        if (canonical.isEmpty()) return {};
        // The engine follows a link when the page opens its name with create set, and
        // asks nobody: a folder with a link that leads out of it is not handed over.
        const LinkSearch search = searchFolder(parent, canonical);
        if (search.cancelled) return {};
        if (!search.leaving && !search.failed) {
            if (!pickedFolders_.contains(canonical)) pickedFolders_.append(canonical);
            lastPick_ = pickedFolders_.indexOf(canonical);
            return {canonical};
        }
        const QString name = QFileInfo(canonical).fileName().isEmpty() ? canonical : QFileInfo(canonical).fileName();
        const QString text =
            search.leaving
                ? QStringLiteral("Im Ordner „%1“ führt die Verknüpfung „%2“ aus ihm hinaus. Quarnelo nimmt nur einen "
                                 "Ordner, aus dem keine Verknüpfung hinausführt – bitte einen anderen wählen oder die "
                                 "Verknüpfung entfernen.")
                      .arg(name, QString::fromStdString(*search.leaving))
                : QStringLiteral("Der Ordner „%1“ ließ sich nicht ganz durchsehen. Quarnelo nimmt nur einen Ordner, "
                                 "den es vorher auf Verknüpfungen nach draußen prüfen konnte – bitte einen anderen "
                                 "wählen.")
                      .arg(name);
        QMessageBox::warning(parent, QStringLiteral("Ordner nicht verwendbar"), text);
        start = canonical;
    }
}

bool ShellPage::folderCommand(CommandCall& call) {
    const bool picked = call.name == kFolderPicked, links = call.name == kFolderLinks, share = call.name == kFolderShare;
    if (!picked && !links && !share) return false;
    Responder& answer = *call.responder;
    if (picked) {
        if (lastPick_ < 0) answer.reject("Es wurde noch kein Ordner gewählt.");
        else answer.resolve(std::to_string(lastPick_));
        return true;
    }
    const auto args = nlohmann::json::parse(call.args, nullptr, false);
    const auto bad = [&](const char* what) {
        answer.reject("Ungültige Argumente für " + call.name + ": " + what);
        return true;
    };
    if (call.bytesPayload || !args.is_object() || !args.contains("root") || !args["root"].is_number_integer())
        return bad("root fehlt");
    const auto root = args["root"].get<long long>();
    if (root < 0 || root >= pickedFolders_.size()) return bad("kein gewählter Ordner");
    std::vector<std::string> path;
    if (args.contains("path")) {
        if (!args["path"].is_array()) return bad("path ist keine Liste");
        for (const auto& p : args["path"]) {
            if (!p.is_string()) return bad("path enthält keinen Namen");
            path.push_back(p.get<std::string>());
        }
    }
    const std::string rootPath = pickedFolders_[static_cast<qsizetype>(root)].toStdString();
    if (links) {
        auto names = linkNamesIn(rootPath, path);
        if (!names) answer.reject("Der Ordner ließ sich nicht auf Verknüpfungen prüfen: " + names.error().message);
        else answer.resolve(nlohmann::json(names.value()).dump());
        return true;
    }
    if (!args.contains("name") || !args["name"].is_string()) return bad("name fehlt");
    static const mode_t mask = currentUmask();
    auto done = shareEntry(rootPath, path, args["name"].get<std::string>(), mask);
    if (!done) answer.reject("Die Rechte ließen sich nicht setzen: " + done.error().message);
    else answer.resolve("null");
    return true;
}

}  // namespace shell
