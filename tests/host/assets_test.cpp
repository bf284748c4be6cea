// The embedded asset set: keys, perfect-hash lookup, decompression, serving.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "embedded_assets.hpp"
#include "shell/assets.hpp"
#include "shell/serve.hpp"

namespace qrn::test {
// A second, smaller asset set used beside the embedded one. The Serving tests rely on its records,
// such as the root and studio pages, /page, /dir, the /docs text files, /data.json, /pic.txt and
// /LICENSE.
shell::AssetSet fixtureAssets();
}

namespace {

std::string text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Passed to serveAsset; every response must echo it back in allowOrigin.
constexpr std::string_view kOrigin = "qrn://quarnelo.localhost";

TEST(AssetKey, JoinsSegmentsWithEitherSeparator) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"quarnelo/index.html", "/quarnelo/index.html"},
        {"/quarnelo/index.html", "/quarnelo/index.html"},
        {"quarnelo\\index.html", "/quarnelo/index.html"},
        {"//quarnelo///index.html/", "/quarnelo/index.html"},
        {"index.html", "/index.html"},
        {"", "/"},
        {"\\", "/"},
    };
    for (const auto& [in, key] : cases) EXPECT_EQ(shell::assetKey(in), key) << in;
}

// Both sets are checked. find must return the address of the very record, not an equal copy, and
// get must decode it. The near misses show that a key matches only as a whole and exactly: no case
// folding, no prefix match and no slash tolerance.
TEST(EmbeddedAssets, EveryRecordIsFoundByItsPathAndNothingElse) {
    for (const shell::AssetSet& set : {qrn::embeddedAssets(), qrn::test::fixtureAssets()}) {
        ASSERT_FALSE(set.all().empty());
        for (const auto& r : set.all()) {
            EXPECT_EQ(set.find(r.path), &r) << r.path;
            EXPECT_TRUE(set.get(r.path).has_value()) << r.path;
            // Near misses: case, a prefix, a trailing slash, no leading slash.
            std::string upper(r.path);
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // The four near misses are the path in upper case, the path without its last
            // character, the path with a trailing slash, and the path without its leading slash. A
            // miss that equals the path, as upper-casing a path with no letters produces, is
            // skipped.
            for (const std::string& miss : {upper, std::string(r.path.substr(0, r.path.size() - 1)),
                                            std::string(r.path) + "/", std::string(r.path.substr(1))})
                if (miss != r.path) {
                    EXPECT_EQ(set.find(miss), nullptr) << miss;
                }
        }
    }
}

// Reads the whole file as bytes; a missing file gives an empty string, which the caller asserts
// against.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EmbeddedAssets, HoldsTheThreeRequestedFiles) {
    const shell::AssetSet set = qrn::embeddedAssets();
    // Each file is compiled in byte for byte as the page build wrote it.
    for (const char* path : {"/index.html", "/quarnelo/index.html", "/assets/logo-mark-white.png"}) {
        auto embedded = set.get(path);
        ASSERT_TRUE(embedded) << path;
        // The files under QRN_DIST_DIR must exist when the test runs, because each embedded file
        // is compared byte for byte with them.
        const std::string built = fileText(std::string(QRN_DIST_DIR) + path);
        ASSERT_FALSE(built.empty()) << path;
        EXPECT_TRUE(text(*embedded) == built) << path;
    }
    // The start document sends the window on to a page of the set.
    auto start = set.get("/index.html");
    const std::string doc = text(*start);
    // Takes the quoted argument of the first location.replace(" call in the start document and
    // prefixes "/". The target must then be a record of the set, so the redirect never leads to a
    // missing page.
    const std::string call = "location.replace(\"";
    const auto at = doc.find(call);
    ASSERT_NE(at, std::string::npos);
    const auto end = doc.find('"', at + call.size());
    ASSERT_NE(end, std::string::npos);
    const std::string target = "/" + doc.substr(at + call.size(), end - at - call.size());
    EXPECT_EQ(target, "/quarnelo/index.html");
    EXPECT_TRUE(set.get(target));
    EXPECT_EQ(shell::contentTypeFor("index.html", *start), "text/html");

    auto studio = set.get("/quarnelo/index.html");
    ASSERT_TRUE(studio);
    EXPECT_EQ(shell::contentTypeFor("quarnelo/index.html", *studio), "text/html");

    auto logo = set.get("/assets/logo-mark-white.png");
    ASSERT_TRUE(logo);
    ASSERT_GE(logo->size(), 26u);
    // Reads a big-endian 32-bit value at offset o. In a PNG, the width is at offset 16 and the
    // height at offset 20, so the logo must be 291 by 64 pixels; this is why at least 26 bytes are
    // required above.
    const auto be32 = [&](std::size_t o) {
        return (std::uint32_t((*logo)[o]) << 24) | ((*logo)[o + 1] << 16) | ((*logo)[o + 2] << 8) | (*logo)[o + 3];
    };
    EXPECT_EQ(be32(16), 291u);
    EXPECT_EQ(be32(20), 64u);
    EXPECT_EQ((*logo)[24], 8);  // bit depth
    EXPECT_EQ((*logo)[25], 6);  // RGBA
    EXPECT_EQ(shell::contentTypeFor("assets/logo-mark-white.png", *logo), "image/png");
}

// Brotli-compresses with the default quality and window. The buffer is the encoder's worst-case
// bound plus 16 spare bytes; the encoder writes the real size back into n, and the vector is
// shrunk to it.
std::vector<std::uint8_t> compress(std::string_view s) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
    std::size_t n = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                      reinterpret_cast<const std::uint8_t*>(s.data()), &n, out.data()));
    out.resize(n);
    return out;
}

// A one-record set with the single displacement {0, 0} still finds its record, but get must fail
// when the stream is cut short, has a trailing byte, or is junk. Decoding therefore has to use up
// exactly the whole stream.
TEST(AssetLookup, DamagedOrTruncatedStreamCountsAsMissing) {
    const std::string body(5000, 'x');
    const std::vector<std::uint8_t> good = compress("<!doctype html>" + body);
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 3);
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0);
    const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x12, 0x34};

    static constexpr shell::AssetDisp disps[] = {{0, 0}};
    const std::vector<std::uint8_t>* damaged[] = {&truncated, &trailing, &garbage};
    for (const auto* stream : damaged) {
        const shell::AssetRecord records[] = {{"/index.html", stream->data(), stream->size()}};
        const shell::AssetSet set{1, disps, records};
        EXPECT_NE(set.find("/index.html"), nullptr);
        EXPECT_FALSE(set.get("/index.html").has_value());
        // Nothing to fall back on: the one error answer.
        EXPECT_EQ(shell::serveAsset(set, "/", kOrigin).status, 500);
    }
    const shell::AssetRecord records[] = {{"/index.html", good.data(), good.size()}};
    const shell::AssetSet set{1, disps, records};
    auto ok = set.get("/index.html");
    ASSERT_TRUE(ok);
    EXPECT_EQ(text(*ok), "<!doctype html>" + body);
    // A key one letter short is not found, even though the set has only one record.
    EXPECT_FALSE(set.get("/index.htm").has_value());
}

// What each request is answered with, from the fixture set.
TEST(Serving, LookupOrderAndFallbacks) {
    // The cases show the fallbacks: the exact path, then the path plus ".html", then the path plus
    // "/index.html", then "/index.html" for anything missing. Queries and fragments are ignored,
    // %2F and %5C decode to separators, and an escape that decodes to invalid UTF-8 cannot match,
    // so it falls back to the root page.
    const shell::AssetSet set = qrn::test::fixtureAssets();
    struct Case {
        std::string_view url;
        std::string_view body;  // start of the body that must answer
        std::string_view type;
    };
    const Case cases[] = {
        {"qrn://quarnelo.localhost/", "<!doctype html><title>root", "text/html"},
        {"qrn://quarnelo.localhost", "<!doctype html><title>root", "text/html"},
        {"qrn://quarnelo.localhost/quarnelo/", "<!DOCTYPE html><title>studio", "text/html"},
        {"qrn://quarnelo.localhost/quarnelo", "<!DOCTYPE html><title>studio", "text/html"},
        {"qrn://quarnelo.localhost/quarnelo/index.html?x=1&y=/a#frag", "<!DOCTYPE html><title>studio", "text/html"},
        {"/quarnelo%2Findex.html", "<!DOCTYPE html><title>studio", "text/html"},
        {"/quarnelo%5Cindex.html", "<!DOCTYPE html><title>studio", "text/html"},
        {"/page", "  <HTML><body>page", "text/html"},         // + ".html"
        {"/dir", "<p>folder index", "text/html"},             // + "/index.html"
        {"/dir/", "<p>folder index", "text/html"},
        {"/favicon.ico", "<!doctype html><title>root", "text/html"},
        {"/Index.html", "<!doctype html><title>root", "text/html"},  // no case folding: last fallback
        {"/nothing/here", "<!doctype html><title>root", "text/html"},
        {"/docs/gr%C3%BC%C3%9Fe.txt", "Gr\xc3\xbc\xc3\x9f" "e", "text/plain"},
        {"/docs/a%20b.txt", "a b", "text/plain"},
        {"/docs/gr%FCe.txt", "<!doctype html><title>root", "text/html"},  // invalid UTF-8 never matches
        {"/style.css", "body{color:red}", "text/css"},
    };
    // Every case answers 200, fallbacks included. Only the start of the body is compared, to the
    // length of the expected prefix.
    for (const Case& c : cases) {
        const shell::AssetResponse r = shell::serveAsset(set, c.url, kOrigin);
        EXPECT_EQ(r.status, 200) << c.url;
        EXPECT_EQ(text(r.body).substr(0, c.body.size()), c.body) << c.url;
        EXPECT_EQ(r.contentType, c.type) << c.url;
        EXPECT_EQ(r.allowOrigin, kOrigin) << c.url;
    }
}

// requestPath strips the leading slash and one trailing slash, and maps an empty path or "/" to
// "index.html". It decodes %XX escapes, leaves broken escapes as written, and puts U+FFFD (EF BF
// BD) for invalid UTF-8. An encoded surrogate, "/%ED%A0%80", gives three replacements, one per
// byte, while the cut-off "/a%C3" gives one.
TEST(Serving, RequestPathHandling) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "index.html"},
        {"/", "index.html"},
        {"/a/b/", "a/b"},
        {"/a//", "a/"},  // only one trailing slash is dropped
        {"/%41%62", "Ab"},
        {"/%zz%4", "%zz%4"},  // broken escapes stay as written
        {"/%FF", "\xEF\xBF\xBD"},
        {"/a%C3", "a\xEF\xBF\xBD"},                      // truncated sequence: one replacement
        {"/%E2%82x", "\xEF\xBF\xBDx"},                   // valid prefix, then a wrong byte
        {"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates are not UTF-8
        {"/%F0%9F%98%80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(shell::requestPath(in), out) << in;
}

// contentTypeFor checks the ".svg" extension first, then byte signatures (HTML after leading
// whitespace only with a known tag followed by a blank or ">"), then an exact-case extension
// table. A name without a dot gives application/octet-stream, but an unknown extension gives
// text/html. For "dir.d/file", the text after the last dot is "d/file", which is an unknown
// extension.
TEST(Serving, ContentTypes) {
    const auto bytes = [](std::string_view s) {
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    using namespace std::string_view_literals;
    struct Case {
        std::string_view path;
        std::string_view data;
        std::string_view type;
    };
    const Case cases[] = {
        // The extension ".svg" comes first, whatever the bytes.
        {"a/icon.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
        {"icon.svg", "\x89PNG\r\n\x1a\n"sv, "image/svg+xml"},
        // Signatures beat the extension.
        {"x.txt", "\x89PNG\r\n\x1a\n...."sv, "image/png"},
        {"x.js", "\xFF\xD8\xFF\xE0"sv, "image/jpeg"},
        {"x", "GIF89a..", "image/gif"},
        {"x", "RIFF\0\0\0\0WEBPVP8 "sv, "image/webp"},
        {"x", "\0\0\0\x18" "ftypisom\0\0\0\0"sv, "video/mp4"},
        {"x", "\0\0\0\x18" "ftypqt  \0\0\0\0"sv, "video/quicktime"},
        {"x", "\x1A\x45\xDF\xA3\x01\0\0\0\0\0\0\x1F\x42\x82\x84webm"sv, "video/webm"},
        {"x", "OggS\0", "audio/ogg"},
        {"x", "ID3\x04", "audio/mpeg"},
        {"x", "wOF2....", "font/woff2"},
        {"x", "%PDF-1.7", "application/pdf"},
        {"x", "PK\3\4...."sv, "application/zip"},
        {"x.css", "  \n<!DOCTYPE html><p>", "text/html"},
        {"x.css", "<!-- note -->", "text/html"},
        {"x.json", "<html>", "text/html"},
        {"x.json", "<body class=a>", "text/html"},
        {"x.json", "<bodyx>", "application/json"},
        // No signature: the extension table, compared by case.
        {"x.css", "a{}", "text/css"},
        {"x.less", "a{}", "text/css"},
        {"x.sass", "a{}", "text/css"},
        {"x.styl", "a{}", "text/css"},
        {"x.csv", "1,2", "text/csv"},
        {"x.html", "hi", "text/html"},
        {"x.ico", "hi", "image/vnd.microsoft.icon"},
        {"x.js", "1", "text/javascript"},
        {"x.mjs", "1", "text/javascript"},
        {"x.json", "{}", "application/json"},
        {"x.jsonld", "{}", "application/ld+json"},
        {"x.mp4", "hi", "video/mp4"},
        {"x.rtf", "hi", "application/rtf"},
        {"x.txt", "hi", "text/plain"},
        {"x.bin", "hi", "application/octet-stream"},
        {"x.CSS", "a{}", "text/html"},  // unknown extension
        {"x.woff", "hi", "text/html"},
        {"dir.d/file", "hi", "text/html"},  // the last "." counts, wherever it is
        {"LICENSE", "hi", "application/octet-stream"},
        {"LICENSE", "", "application/octet-stream"},
    };
    // Each case is wrapped as bytes, so the path and the data decide the type with no asset set
    // involved.
    for (const Case& c : cases) EXPECT_EQ(shell::contentTypeFor(c.path, bytes(c.data)), c.type) << c.path << " / " << c.data;
}

// The type comes from the requested path and the bytes that answer, never from the key that was
// found. A missing .json is answered by the root page and sniffed as HTML, and /pic.txt holds PNG
// bytes, so it is typed as PNG.
TEST(Serving, TypeFollowsTheRequestNotTheFallbackKey) {
    const shell::AssetSet set = qrn::test::fixtureAssets();
    // Answered by "/index.html" (HTML bytes) for any missing path: the bytes decide.
    EXPECT_EQ(shell::serveAsset(set, "/missing.json", kOrigin).contentType, "text/html");
    // A file whose bytes carry no signature takes its type from the asked path.
    EXPECT_EQ(shell::serveAsset(set, "/data.json", kOrigin).contentType, "application/json");
    EXPECT_EQ(shell::serveAsset(set, "/pic.txt", kOrigin).contentType, "image/png");
    EXPECT_EQ(shell::serveAsset(set, "/LICENSE", kOrigin).contentType, "application/octet-stream");
}

}  // namespace
