#include <QProcess>
#include <QUrl>

#include "shell/open.hpp"

namespace shell {

std::optional<std::string> openWithDefaultHandler(std::string_view address) {
    // Re-serialized: blanks and control characters leave percent-encoded, so the
    // opener's own scripts cannot split the address into several words.
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty()) return "Ungültige Adresse: " + std::string(address);
    const QString arg = QString::fromLatin1(url.toEncoded());
    if (arg.startsWith(QLatin1Char('-'))) return "Ungültige Adresse: " + std::string(address);
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {arg}))
        return "Das Standardprogramm für " + std::string(address) + " konnte nicht gestartet werden";
    return std::nullopt;
}

}  // namespace shell
