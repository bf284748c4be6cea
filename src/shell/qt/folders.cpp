// The page's folder picker: a folder dialog of the desktop, and access for the page
// to the folders the user picked there and to nothing else.
#include <QFileDialog>
#include <QFileInfo>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineView>

#include "shell/files.hpp"
#include "impl.hpp"

namespace shell {

namespace {

QString fromView(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool isOrigin(const QUrl& origin, const std::string& host) {
    return origin.scheme() == fromView(kOwnScheme) && origin.host() == fromView(host);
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
    const QString start = oldFiles.isEmpty() ? QString() : oldFiles.first();
    const QString dir = QFileDialog::getExistingDirectory(QWebEngineView::forPage(this), QString(), start);
    if (dir.isEmpty()) return {};  // cancelled: the page gets its AbortError
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    if (canonical.isEmpty()) return {};
    if (!pickedFolders_.contains(canonical)) pickedFolders_.append(canonical);
    return {canonical};
}

}  // namespace shell
