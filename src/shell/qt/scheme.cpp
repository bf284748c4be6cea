#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "impl.hpp"
#include "shell/serve.hpp"

namespace shell {

void registerOwnScheme() {
    QWebEngineUrlScheme scheme(QByteArray(kOwnScheme.data(), static_cast<int>(kOwnScheme.size())));
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // No LocalAccessAllowed: the own origin must not read file: addresses; the user's
    // files reach the page only through the choosers and drops.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != QString::fromStdString(host_)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QByteArray raw = url.toEncoded();
    AssetResponse r = serveAsset(assets_, std::string_view(raw.constData(), static_cast<std::size_t>(raw.size())),
                                 origin_);
    if (r.status != 200) {
        // This engine's jobs carry no status code or body for errors: failing is
        // the nearest to a 500 answer.
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    // The job cannot set response headers either; the scheme's CorsEnabled flag
    // stands in for Access-Control-Allow-Origin.
    auto* buffer = new QBuffer(job);
    buffer->setData(reinterpret_cast<const char*>(r.body.data()), static_cast<qsizetype>(r.body.size()));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(r.contentType), buffer);
}

}  // namespace shell
