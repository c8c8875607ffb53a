#pragma once
// What an error message may repeat of a server address the user typed. Whatever stands before an '@'
// may be a user name and password (mqtt://user:secret@host, or a mistyped scheme such as
// user:secret@host), and a message ends up in the journal, in bug reports and on screen: it is
// never repeated, whatever the rest of the address looks like.
#include <string>
#include <string_view>

namespace ambrevo {

inline std::string ShownAddress(std::string_view text) {
    const size_t at = text.rfind('@');
    if (at == std::string_view::npos)
        return std::string(text);
    return "<hidden>@" + std::string(text.substr(at + 1));
}

} // namespace ambrevo
