/*
 * Checks how web options are parsed. A listen text must turn into a literal address and a port.
 * The certificate, key, read-login and users options must be accepted or refused as a set, and an
 * address counts as open only when it is not loopback.
 */
#include "headless/web/WebOptions.h"

#include <gtest/gtest.h>

namespace ambrevo::test {
namespace {

// One row: the text given to ParseListen, the address it must yield or nullptr when it must
// refuse, and the port expected on success.
struct ListenCase {
    const char* text;
    const char* address; // nullptr: refused
    int port;
};

// A bare port binds 127.0.0.1. IPv6 needs brackets with the colon right after them. A host name,
// an empty port, port 0, 65536, trailing non-digits or empty text are all refused.
TEST(WebOptions, TheListenAddressIsLoopbackUnlessAnAddressIsGivenAndMustBeALiteral) {
    const ListenCase cases[] = {
        {"8080", "127.0.0.1", 8080},
        {"127.0.0.1:9000", "127.0.0.1", 9000},
        {"0.0.0.0:80", "0.0.0.0", 80},
        {"[::1]:8443", "::1", 8443},
        {"[::]:8080", "::", 8080},
        {"localhost:8080", nullptr, 0}, // a name is not looked up
        {"::1:8080", nullptr, 0},       // IPv6 without brackets is ambiguous
        {"[::1]8080", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:0", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:80x", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const ListenCase& c : cases) {
        std::string address;
        int port = 0;
        const Status s = web::ParseListen(c.text, address, port);
        // On refusal only the status is checked, because address and port are not promised to hold
        // anything then.
        if (!c.address) {
            EXPECT_FALSE(s) << c.text;
            continue;
        }
        // ASSERT stops this test at the first wrong refusal and shows the parser's user text,
        // instead of also comparing a stale address and port.
        ASSERT_TRUE(s) << c.text << ": " << s.error().userText;
        EXPECT_EQ(address, c.address) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(WebOptions, CertificateAndKeyGoTogetherAndReadLoginNeedsUsers) {
    // Each position the loop reaches must be taken as a web option. An error from TakeWebOption is
    // returned as the result, so a missing or empty port can fail either there or in
    // CheckWebOptions.
    auto check = [](std::vector<std::string> args) -> Result<web::HttpOptions> {
        web::WebCommandLine o;
        for (size_t i = 0; i < args.size(); ++i) {
            auto taken = web::TakeWebOption(args, i, o);
            if (!taken)
                return taken.error();
            EXPECT_TRUE(taken.value()) << args[i];
        }
        return web::CheckWebOptions(o);
    };
    EXPECT_TRUE(check({"--http", "8080", "--http-cert", "c.pem", "--http-key", "k.pem"}));
    EXPECT_FALSE(check({"--http", "8080", "--http-cert", "c.pem"}));
    EXPECT_FALSE(check({"--http", "8080", "--http-read-login"}));
    EXPECT_TRUE(check({"--http", "8080", "--http-read-login", "--http-users", "u"}));
    EXPECT_FALSE(check({"--http"}));
    EXPECT_FALSE(check({"--http", ""}));
    // The wildcard and a LAN address count as open; IPv4 and IPv6 loopback do not.
    EXPECT_TRUE(web::IsOpenAddress("0.0.0.0"));
    EXPECT_TRUE(web::IsOpenAddress("192.168.1.5"));
    EXPECT_FALSE(web::IsOpenAddress("127.0.0.1"));
    EXPECT_FALSE(web::IsOpenAddress("::1"));
}

} // namespace
} // namespace ambrevo::test
