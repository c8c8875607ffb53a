// The front end as it is compiled into the program: the page and everything it loads are there, each
// gzip copy is the same file, and nothing in the page needs the inline script or style that the
// server's Content-Security-Policy forbids.
#include "headless/web/WebAssets.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <regex>
#include <string>
#include <vector>

using ambrevo::web::FindWebAsset;
using ambrevo::web::WebAsset;

namespace {

// Decompresses a whole gzip buffer through a 16 KiB window, appending each pass's output; any end
// other than Z_STREAM_END, such as a truncated copy, returns a marker string so a mismatch shows
// in the EXPECT_EQ message.
std::string Inflate(std::string_view gz) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) // 16: a gzip header, not a zlib one
        return "<inflateInit2 failed>";
    std::string out;
    char buf[16384];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = uInt(gz.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "<inflate failed>";
}

// The /assets/ files index.html names in src= and href=.
std::vector<std::string> LoadedBy(std::string_view html) {
    std::vector<std::string> paths;
    const std::string text(html);
    // Captures the quoted path of each src or href that starts with /assets/, so other links are
    // not checked.
    const std::regex ref(R"re((?:src|href)="(/assets/[^"]+)")re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), ref); it != std::sregex_iterator(); ++it)
        paths.push_back((*it)[1]);
    return paths;
}

void ExpectWellFormed(const WebAsset& a) {
    SCOPED_TRACE(std::string(a.path));
    EXPECT_FALSE(a.body.empty());
    // An ETag must be at least a quote, one character and a quote; a gzip copy, where present,
    // must be smaller than the body and inflate back to it exactly.
    ASSERT_GE(a.etag.size(), 3u);
    EXPECT_EQ(a.etag.front(), '"');
    EXPECT_EQ(a.etag.back(), '"');
    if (!a.gzip.empty()) {
        EXPECT_LT(a.gzip.size(), a.body.size());
        EXPECT_EQ(Inflate(a.gzip), a.body);
    }
}

} // namespace

TEST(WebAssets, ThePageAndEverythingItLoadsAreBuiltInWithGzipCopiesOfTheSameBytes) {
    const WebAsset* index = FindWebAsset("/");
    ASSERT_NE(index, nullptr);
    // The root and /index.html resolve to the same asset object, not to two copies.
    EXPECT_EQ(index, FindWebAsset("/index.html"));
    EXPECT_EQ(index->contentType, "text/html; charset=utf-8");
    ExpectWellFormed(*index);

    const std::vector<std::string> loaded = LoadedBy(index->body);
    bool script = false, style = false;
    for (const std::string& path : loaded) {
        SCOPED_TRACE(path);
        const WebAsset* a = FindWebAsset(path);
        ASSERT_NE(a, nullptr);
        ExpectWellFormed(*a);
        if (path.ends_with(".js")) {
            script = true;
            EXPECT_EQ(a->contentType, "text/javascript; charset=utf-8");
            // Scripts must ship a gzip copy; stylesheets may go without one.
            ASSERT_FALSE(a->gzip.empty());
        } else if (path.ends_with(".css")) {
            style = true;
            EXPECT_EQ(a->contentType, "text/css; charset=utf-8");
        }
    }
    EXPECT_TRUE(script);
    EXPECT_TRUE(style);
}

TEST(WebAssets, ThePageHasNoInlineScriptOrStyle) {
    const WebAsset* index = FindWebAsset("/index.html");
    ASSERT_NE(index, nullptr);
    const std::string html(index->body);
    EXPECT_EQ(html.find("<style"), std::string::npos);
    EXPECT_EQ(html.find("style="), std::string::npos);
    EXPECT_EQ(html.find("javascript:"), std::string::npos);
    // Every script element loads a file of the server's own.
    const std::regex script(R"re(<script\b([^>]*)>([^<]*)</script>)re");
    int scripts = 0;
    // Group 1 is the tag's attributes and group 2 its text, which must be empty; with exactly one
    // match, the page has a single script, loaded from /assets/.
    for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it) {
        ++scripts;
        EXPECT_NE((*it)[1].str().find("src=\"/assets/"), std::string::npos) << (*it)[0];
        EXPECT_TRUE((*it)[2].str().empty()) << (*it)[0];
    }
    EXPECT_EQ(scripts, 1);
    // No absolute http or https URL appears, so the page references nothing on another host.
    EXPECT_EQ(html.find("http://"), std::string::npos);
    EXPECT_EQ(html.find("https://"), std::string::npos);
}

TEST(WebAssets, OnlyBuiltPathsAreFound) {
    // Lookups are exact: an empty path, a directory, a near miss, a relative or dot-dot path, and
    // a different case all give null.
    for (const char* path : {"", "/index.htm", "/assets/", "/assets/main.js", "/../index.html", "index.html", "/INDEX.HTML"})
        EXPECT_EQ(FindWebAsset(path), nullptr) << path;
}
