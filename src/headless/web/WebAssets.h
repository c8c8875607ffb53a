#pragma once
// The dashboard's front end, built from web/ at build time (bundled and minified from the locked npm
// packages) and compiled into the program: the box needs no network and no files beside it.
#include <string_view>

namespace ambrevo::web {

struct WebAsset {
    std::string_view path;        // "/index.html", "/assets/app.js", ...
    std::string_view contentType; // with charset for text
    std::string_view body;        // as built
    std::string_view gzip;        // the same, gzip-compressed (empty when it would not be smaller)
    std::string_view etag;        // a hash of body, quoted
};

// The asset served at `path` ("/" is "/index.html"); nullptr when there is none.
const WebAsset* FindWebAsset(std::string_view path);

} // namespace ambrevo::web
