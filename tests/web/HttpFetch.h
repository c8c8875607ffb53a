#pragma once
// A small HTTP client for the web dashboard's tests (libcurl): one request, its status, headers and
// body; a stream is read until `done` says enough or the time limit passes.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ambrevo::test {

struct HttpAnswer {
    long status = 0; // 0: no answer (refused, cut off before the status line)
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string Header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct HttpAsk {
    std::string method = "GET";
    std::vector<std::string> headers; // "Name: value"
    std::string body;
    std::string cookie; // "name=value"
    long timeoutMs = 15000;
    std::function<bool(const std::string& body)> done; // for streams: stop once true
};

inline HttpAnswer Fetch(const std::string& url, const HttpAsk& ask = {}) {
    HttpAnswer a;
    CURL* c = curl_easy_init();
    if (!c)
        return a;
    struct Ctx {
        HttpAnswer* a;
        const HttpAsk* ask;
    } ctx{&a, &ask};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, ask.method.c_str());
    if (ask.method == "POST" || !ask.body.empty()) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, ask.body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(ask.body.size()));
    }
    if (ask.method == "HEAD")
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_slist* list = nullptr;
    for (const std::string& h : ask.headers)
        list = curl_slist_append(list, h.c_str());
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    if (!ask.cookie.empty())
        curl_easy_setopt(c, CURLOPT_COOKIE, ask.cookie.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ask.timeoutMs);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* user) -> size_t {
            auto* x = static_cast<Ctx*>(user);
            x->a->body.append(p, size * n);
            if (x->ask->done && x->ask->done(x->a->body))
                return 0; // enough: curl stops with a write error
            return size * n;
        });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(
        c, CURLOPT_HEADERFUNCTION, +[](char* p, size_t size, size_t n, void* user) -> size_t {
            auto* x = static_cast<Ctx*>(user);
            std::string line(p, size * n);
            const size_t colon = line.find(':');
            if (colon != std::string::npos && line.rfind("HTTP/", 0) != 0) {
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
                std::string value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.erase(0, 1);
                while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
                    value.pop_back();
                x->a->headers.emplace(name, value);
            }
            return size * n;
        });
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ctx);
    curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return a;
}

} // namespace ambrevo::test
