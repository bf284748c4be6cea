#pragma once
// How the window shell answers a request of the program's own origin from the
// embedded asset set: path handling, fallbacks and content type.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace shell {

struct AssetResponse {
    int status = 200;
    std::string contentType;                 // empty for an error answer
    std::string allowOrigin;                 // value of Access-Control-Allow-Origin
    std::vector<std::uint8_t> body;
};

// Percent-decodes `s`; byte sequences that are not valid UTF-8 become U+FFFD.
std::string percentDecodeLossy(std::string_view s);

// The request path of a URL path: one trailing "/" dropped, percent-decoded,
// empty → "index.html", otherwise without its leading "/".
std::string requestPath(std::string_view urlPath);

// Type that the file's leading bytes identify, or "" when none.
std::string_view sniffContentType(std::span<const std::uint8_t> data);

// Content type for a request path and the file that answers it.
std::string contentTypeFor(std::string_view requestPath, std::span<const std::uint8_t> data);

// Answers one request; `url` may be a whole URL or only its path, with or
// without query and fragment. `origin` is the program's own origin.
AssetResponse serveAsset(const AssetSet& assets, std::string_view url, std::string_view origin);

}  // namespace shell
