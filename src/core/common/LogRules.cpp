/*
 * Parses QT_LOGGING_RULES-style text into an ordered list of rules, each holding a category
 * pattern, where its '*' stood, an optional level and on or off. Enabled starts from the default
 * of warnings and above and lets every matching rule overwrite that answer in order, so the last
 * match decides.
 */
#include "core/common/LogRules.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace ambrevo {

namespace {

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

constexpr std::array<std::pair<std::string_view, LogLevel>, 4> kLevelNames{{
    {".debug", LogLevel::Debug},
    {".info", LogLevel::Info},
    {".warning", LogLevel::Warning},
    {".critical", LogLevel::Critical},
}};

} // namespace

bool LogRules::Rule::Matches(std::string_view category) const {
    switch (wildcard) {
    case Wildcard::None:
        return category == pattern;
    // A '*' at the start leaves the rest of the pattern to match the category's end.
    case Wildcard::Prefix: // "*.store"
        return category.ends_with(pattern);
    case Wildcard::Suffix: // "ambrevo.*"
        return category.starts_with(pattern);
    case Wildcard::Both:
        return category.find(pattern) != std::string_view::npos;
    }
    return false;
}

LogRules LogRules::Parse(std::string_view text) {
    LogRules rules;
    while (!text.empty()) {
        // Both ';' and a line end close a rule; with no separator left, the whole remainder is the
        // last item.
        const auto end = text.find_first_of(";\n");
        const std::string_view item = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto eq = item.find('=');
        // "[Rules]" of a rules file, comments and anything malformed are skipped, as Qt does.
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = Trim(item.substr(0, eq));
        const std::string_view value = Trim(item.substr(eq + 1));
        if (value != "true" && value != "false")
            continue;
        Rule rule;
        rule.enabled = value == "true";
        // The level suffix comes off before the '*' checks: "ambrevo.*.debug" becomes pattern
        // "ambrevo." with Suffix and level Debug.
        for (const auto& [suffix, level] : kLevelNames) {
            if (key.ends_with(suffix)) {
                rule.level = level;
                key.remove_suffix(suffix.size());
                break;
            }
        }
        // A bare "*" leaves an empty key that has no trailing '*', so it becomes Prefix with an
        // empty pattern, and ends_with("") then matches every category.
        const bool lead = key.starts_with('*');
        if (lead)
            key.remove_prefix(1);
        const bool trail = key.ends_with('*');
        if (trail)
            key.remove_suffix(1);
        if (key.find('*') != std::string_view::npos)
            continue; // Qt accepts a '*' only at either end
        rule.wildcard = lead && trail ? Wildcard::Both
                        : lead        ? Wildcard::Prefix
                        : trail       ? Wildcard::Suffix
                                      : Wildcard::None;
        rule.pattern = std::string(key);
        rules.rules_.push_back(std::move(rule));
    }
    return rules;
}

LogRules LogRules::FromEnvironment() {
    const char* text = std::getenv("QT_LOGGING_RULES");
    return Parse(text ? text : "");
}

bool LogRules::Enabled(std::string_view category, LogLevel level) const {
    // With "ambrevo.*=true;ambrevo.store.debug=false", ambrevo.store at Debug goes from false to
    // true to false, while at Info only the first rule matches and it is enabled.
    bool enabled = level >= LogLevel::Warning;
    for (const Rule& rule : rules_) {
        if ((!rule.level || *rule.level == level) && rule.Matches(category))
            enabled = rule.enabled;
    }
    return enabled;
}

} // namespace ambrevo
