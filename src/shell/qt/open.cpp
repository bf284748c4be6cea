#include <QProcess>
#include <QUrl>

#include "shell/open.hpp"

namespace shell {

std::optional<OpenFailure> openWithDefaultHandler(std::string_view address) {
    // Re-serialized: blanks and control characters leave percent-encoded, so the
    // opener's own scripts cannot split the address into several words.
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty()) return OpenFailure::InvalidAddress;
    const QString arg = QString::fromLatin1(url.toEncoded());
    if (arg.startsWith(QLatin1Char('-'))) return OpenFailure::InvalidAddress;
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {arg})) return OpenFailure::NotStarted;
    return std::nullopt;
}

}  // namespace shell
