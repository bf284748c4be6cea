#pragma once
// A URL as the window shell hands it to navigation handlers: already parsed.
#include <string>

namespace shell {

struct Url {
    std::string scheme;      // lower case, without ':' ("https", "blob", "about")
    std::string host;        // lower case, empty when the URL has none
    std::string serialized;  // the whole URL as the engine serializes it
    bool mainFrame = true;   // false for a navigation inside a frame of the document
    // Whether the web engine loads addresses of this scheme itself; an address of any
    // other scheme it would hand to the desktop's handler for it.
    bool engineLoads = true;
};

}  // namespace shell
