// What a browser (or anyone who reaches the dashboard's port) sends in a body or a header: the sign-in
// body, the settings change body and the Cookie header. Each must be read or refused, never crash,
// and a sign-in body that is taken must give back strings that survive a round trip through JSON.
#include "headless/web/HttpServer.h"
#include "headless/web/WebApp.h"
#include "headless/web/WebData.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto fields = ambrevo::web::ParseStringObject(text)) {
        for (const auto& [key, value] : *fields) {
            // Keys and values are whole strings of what was sent: never longer than the body.
            if (key.size() > size || value.size() > size)
                std::abort();
        }
    }
    (void)ambrevo::web::ParseChangeBody(text);
    ambrevo::web::HttpRequest request;
    request.headers["cookie"] = std::string(text);
    const std::string session = request.Cookie("ambrevo_session");
    if (session.size() > size)
        std::abort();
    return 0;
}
