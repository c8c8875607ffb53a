/*
 * Tests that LogRules reads Qt-style filter rules, where the last rule matching a category and
 * level decides and only warnings and above pass when no rule matches. It also tests that
 * StderrLogSink writes one "category: level: message" line for each entry those rules let through
 * and nothing for the rest.
 */
#include "core/common/LogRules.h"
#include "core/common/StderrLogSink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace ambrevo;

// Each case parses its own rule text and asks about one category and level. Rules are separated
// here by ';' or newline, and blanks around a rule or its '=' are ignored.
TEST(LogRules, FollowTheQtRuleSyntaxWithLaterRulesWinning) {
    const struct {
        const char* rules;
        std::string_view category;
        LogLevel level;
        bool enabled;
    } cases[] = {
        // No rule: warnings and above only.
        {.rules = "", .category = logcat::kStore, .level = LogLevel::Warning, .enabled = true},
        {.rules = "", .category = logcat::kStore, .level = LogLevel::Info, .enabled = false},
        {.rules = "", .category = logcat::kStore, .level = LogLevel::Critical, .enabled = true},
        // A trailing wildcard names a family; a level suffix narrows a rule to that level.
        {.rules = "ambrevo.*=true", .category = logcat::kLink, .level = LogLevel::Debug, .enabled = true},
        {.rules = "ambrevo.*=true;ambrevo.store.debug=false",
         .category = logcat::kStore,
         .level = LogLevel::Debug,
         .enabled = false},
        {.rules = "ambrevo.*=true;ambrevo.store.debug=false",
         .category = logcat::kStore,
         .level = LogLevel::Info,
         .enabled = true},
        // Order decides, not how specific a rule is.
        {.rules = "ambrevo.store.debug=false\nambrevo.*=true",
         .category = logcat::kStore,
         .level = LogLevel::Debug,
         .enabled = true},
        {.rules = "*.warning=false", .category = logcat::kSim, .level = LogLevel::Warning, .enabled = false},
        {.rules = "*.warning=false", .category = logcat::kSim, .level = LogLevel::Critical, .enabled = true},
        {.rules = "*store*=true", .category = logcat::kStore, .level = LogLevel::Debug, .enabled = true},
        {.rules = "*store*=true", .category = logcat::kLink, .level = LogLevel::Debug, .enabled = false},
        // Exact names only match themselves: "ambrevo" is not "ambrevo.store".
        {.rules = "ambrevo=true", .category = logcat::kStore, .level = LogLevel::Info, .enabled = false},
        {.rules = " ambrevo.store.info = true ",
         .category = logcat::kStore,
         .level = LogLevel::Info,
         .enabled = true},
        // What Qt skips is skipped: a section line, no '=', a value other than true/false, a '*' inside.
        {.rules = "[Rules]\nambrevo.store=yes;garbage;ambrevo.s*e=false;ambrevo.store.info=true",
         .category = logcat::kStore,
         .level = LogLevel::Info,
         .enabled = true},
        {.rules = "ambrevo.s*e.warning=false",
         .category = logcat::kStore,
         .level = LogLevel::Warning,
         .enabled = true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogRules::Parse(c.rules).Enabled(c.category, c.level), c.enabled)
            << "rules \"" << c.rules << "\", " << c.category << " level " << int(c.level);
}

TEST(StderrLogSink, WritesOneLinePerEnabledEntry) {
    // The sink writes to a temporary file instead of stderr so the text can be read back; the
    // ASSERT stops the test if tmpfile fails.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // Only sim info is switched on, so sim debug stays off by default, while the store warning
    // passes under the warning-and-above default.
    StderrLogSink sink(LogRules::Parse("ambrevo.sim.info=true"), out);
    sink.Write(logcat::kSim, LogLevel::Info, "listening on /dev/pts/7");
    sink.Write(logcat::kSim, LogLevel::Debug, "not shown");
    sink.Write(logcat::kStore, LogLevel::Warning, "disk full");
    // Writing left the file position at the end, so it must go back to the start before reading.
    std::rewind(out);
    std::string text(256, '\0');
    // fread returns the number of bytes it read, so the resize trims the 256-byte buffer to
    // exactly what the sink wrote.
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    EXPECT_EQ(text, "ambrevo.sim: info: listening on /dev/pts/7\nambrevo.store: warning: disk full\n");
}
