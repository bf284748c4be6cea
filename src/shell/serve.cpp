/*
 * Turns a request address of the own scheme into an asset response. serveAsset strips scheme,
 * authority, query and fragment, then requestPath percent-decodes the rest into valid UTF-8 and
 * tries a fixed series of asset keys. The first hit gets its type from contentTypeFor: the .svg
 * suffix first, then byte sniffing, then an extension table. When no key matches, a 500 answer
 * with a short message body comes back.
 */
#include "shell/serve.hpp"

#include <array>
#include <cstring>

namespace shell {

namespace {

// Value of one hex digit in either case, or -1: 'b' gives 11, 'G' gives -1.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid there;
// `bad` receives how many bytes the one replacement character stands for.
std::size_t utf8Sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t len;
    // lo and hi narrow only the second byte: after 0xE0 it must be at least 0xA0, so an overlong
    // \xE0\x80\x80 returns 0; after 0xED at most 0x9F, keeping surrogates out; 0xF0 and 0xF4 bound
    // four-byte sequences alike.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A truncated but so far valid prefix is replaced as one unit.
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return 0;
        const unsigned char d = b(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (d < l || d > h) return 0;
        // Example: \xE2\x82 at the end of the string passes k=1 (bad=2), then runs out at k=2 and
        // returns 0, so both bytes become one replacement character.
        bad = k + 1;
    }
    return len;
}

// Only s is upper-cased, so prefix must already be upper case, as every entry of the tag table is.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (a != prefix[i]) return false;
    }
    return true;
}

bool looksLikeHtml(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f')) ++i;
    s.remove_prefix(i);
    if (s.starts_with("<!--")) return true;
    static constexpr std::array<std::string_view, 17> tags = {
        "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
        "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<META"};
    for (std::string_view t : tags) {
        // A tag counts only when a blank or '>' follows it: "<br>" matches "<BR", "<bold" does not
        // match "<B", and a bare "<p" at the very end is too short.
        if (startsWithNoCase(s, t) && s.size() > t.size() && (s[t.size()] == ' ' || s[t.size()] == '>'))
            return true;
    }
    return false;
}

}  // namespace

std::string percentDecodeLossy(std::string_view s) {
    std::string raw;
    raw.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '%' needs two hex digits after it; "%zz" is copied as it stands. Example: "a%20b"
        // becomes "a b".
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            raw += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            raw += s[i];
        }
    }
    std::string out;
    out.reserve(raw.size());
    // The decoded bytes may be anything, so each invalid or truncated sequence becomes one U+FFFD;
    // "%FF" yields the three replacement bytes.
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t bad;
        const std::size_t n = utf8Sequence(raw, i, bad);
        if (n) {
            out.append(raw, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

std::string requestPath(std::string_view urlPath) {
    // One trailing slash goes before decoding, so "/" turns empty and maps to index.html, and
    // "/docs/" gives "docs"; the leading slash goes after decoding, so "/a%20b" gives "a b".
    if (urlPath.ends_with('/')) urlPath.remove_suffix(1);
    std::string p = percentDecodeLossy(urlPath);
    if (p.empty()) return "index.html";
    if (p.front() == '/') p.erase(0, 1);
    return p;
}

std::string_view sniffContentType(std::span<const std::uint8_t> d) {
    const std::string_view s(reinterpret_cast<const char*>(d.data()), d.size());
    // False when the data is too short to hold sig at off, so a short body just fails the test.
    const auto at = [&](std::size_t off, std::string_view sig) {
        return s.size() >= off + sig.size() && s.substr(off, sig.size()) == sig;
    };
    using namespace std::string_view_literals;
    // Signatures are tried in order and the first match wins; a body matching none gets an empty
    // string.
    if (at(0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (at(0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (at(0, "GIF87a") || at(0, "GIF89a")) return "image/gif";
    if (at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
    if (at(0, "RIFF") && at(8, "WAVE")) return "audio/x-wav";
    if (at(0, "RIFF") && at(8, "AVI ")) return "video/x-msvideo";
    if (at(0, "BM") && s.size() >= 14) return "image/bmp";
    if (at(0, "\0\0\1\0"sv)) return "image/vnd.microsoft.icon";
    if (at(0, "II*\0"sv) || at(0, "MM\0*"sv)) return "image/tiff";
    // The brand at offset 8 tells this family apart; the size test keeps that substr inside the
    // data, and an unlisted brand counts as video/mp4.
    if (at(4, "ftyp") && s.size() >= 12) {
        const std::string_view brand = s.substr(8, 4);
        if (brand == "avif" || brand == "avis") return "image/avif";
        if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx") return "image/heic";
        if (brand == "mif1" || brand == "msf1") return "image/heif";
        if (brand == "qt  ") return "video/quicktime";
        if (brand == "M4A " || brand == "M4B ") return "audio/mp4";
        if (brand == "M4V " || brand == "M4VH" || brand == "M4VP") return "video/x-m4v";
        if (brand.starts_with("3g")) return "video/3gpp";
        return "video/mp4";
    }
    // One signature starts both containers; "webm" within the first 64 bytes picks video/webm.
    if (at(0, "\x1A\x45\xDF\xA3"sv)) {
        return s.substr(0, 64).find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
    }
    if (at(0, "OggS")) return "audio/ogg";
    if (at(0, "fLaC")) return "audio/x-flac";
    if (at(0, "ID3") || at(0, "\xFF\xFB"sv) || at(0, "\xFF\xF3"sv) || at(0, "\xFF\xF2"sv)) return "audio/mpeg";
    if (at(0, "wOFF")) return "font/woff";
    if (at(0, "wOF2")) return "font/woff2";
    if (at(0, "OTTO")) return "font/otf";
    if (at(0, "\0\1\0\0\0"sv)) return "font/ttf";
    if (at(0, "PK\3\4"sv)) return "application/zip";
    if (at(0, "\x1F\x8B"sv)) return "application/gzip";
    if (at(0, "%PDF")) return "application/pdf";
    if (at(0, "\0asm"sv)) return "application/wasm";
    if (looksLikeHtml(s)) return "text/html";
    if (at(0, "<?xml")) return "text/xml";
    return "";
}

std::string contentTypeFor(std::string_view path, std::span<const std::uint8_t> data) {
    // The .svg suffix wins before sniffing, since an SVG body sniffs as text/xml or as nothing.
    if (path.ends_with(".svg")) return "image/svg+xml";
    const std::string_view sniffed = sniffContentType(data);
    if (!sniffed.empty() && sniffed != "text/plain") return std::string(sniffed);
    // Without a sniffed type the extension decides: "app.js" holding plain script gives
    // text/javascript, "README" with no dot gives application/octet-stream.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string_view ext = path.substr(dot + 1);
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"css", "text/css"},         {"less", "text/css"},
        {"sass", "text/css"},        {"styl", "text/css"},
        {"csv", "text/csv"},         {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},   {"mjs", "text/javascript"},
        {"json", "application/json"}, {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},    {"txt", "text/plain"},
        {"bin", "application/octet-stream"},
    };
    for (const auto& [e, type] : table)
        if (ext == e) return std::string(type);
    // An extension outside the table, such as "notes.foo", falls back to text/html.
    return "text/html";
}

AssetResponse serveAsset(const AssetSet& assets, std::string_view url, std::string_view origin) {
    // Only the path counts: strip scheme and authority, then query and fragment.
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
        const std::size_t pathStart = url.find_first_of("/?#");
        url.remove_prefix(pathStart == std::string_view::npos ? url.size() : pathStart);
    }
    if (const std::size_t end = url.find_first_of("?#"); end != std::string_view::npos) url = url.substr(0, end);

    const std::string path = requestPath(url);
    // Tried in order: the path, with .html added, as a folder's index.html, and last the root
    // index page, so an unmatched path gets the index page's bytes while the content type still
    // follows the requested path.
    const std::string candidates[] = {assetKey(path), assetKey(path + ".html"), assetKey(path + "/index.html"),
                                      "/index.html"};
    for (const std::string& key : candidates) {
        if (auto bytes = assets.get(key)) {
            AssetResponse r;
            r.contentType = contentTypeFor(path, *bytes);
            r.allowOrigin = origin;
            r.body = std::move(*bytes);
            return r;
        }
    }
    // Reached only when even /index.html is absent.
    AssetResponse r;
    r.status = 500;
    const std::string_view msg = "asset not found: /index.html";
    r.body.assign(msg.begin(), msg.end());
    return r;
}

}  // namespace shell
