#pragma once
// Which log lines are written, in the syntax of QT_LOGGING_RULES, so that the
// headless tools obey the same setting as the desktop program:
//
//   ambrevo.*=true;ambrevo.store.debug=false
//
// Rules are separated by ';' or line ends; each is `<category>[.<level>]=true|false`
// with '*' allowed at the start and/or end of the category. Later rules win
// over earlier ones. A category no rule names logs warnings and above.
#include "core/common/Log.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrevo {

class LogRules {
public:
    static LogRules Parse(std::string_view text);
    // The rules of the QT_LOGGING_RULES environment variable (none when unset).
    static LogRules FromEnvironment();

    bool Enabled(std::string_view category, LogLevel level) const;

private:
    enum class Wildcard { None, Prefix, Suffix, Both }; // where the '*' stood
    struct Rule {
        std::string pattern; // the category without its '*'
        Wildcard wildcard = Wildcard::None;
        std::optional<LogLevel> level; // none: every level
        bool enabled = true;
        bool Matches(std::string_view category) const;
    };
    std::vector<Rule> rules_;
};

} // namespace ambrevo
