// ambrevo-cli web passwd: a user of the web dashboard and their password hash in the users file the
// logger reads.
#include "CliCommands.h"

#include "headless/web/WebAuth.h"

#include <sodium.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace ambrevo::cli {

const char* const kWebUsage =
    "Usage: ambrevo-cli web passwd USER [--users FILE]\n\n"
    "Sets the password USER signs in to the logger's web dashboard with, adding USER when new. The\n"
    "password is read from standard input, never from the command line: on a terminal it is asked\n"
    "for twice without being shown; from a pipe the first line is taken. Only its hash (Argon2id) is\n"
    "written. The other users in FILE are kept; FILE is replaced as a whole with mode 0600.\n\n"
    "  --users FILE   the users file (default /etc/ambrevo/web-users)\n\n"
    "USER: letters, digits, '_', '-', '.', '@', at most 64. An empty password is refused.\n";

namespace {

// Used when --users is not given.
constexpr const char* kDefaultUsersFile = "/etc/ambrevo/web-users";

int Usage(const std::string& error, std::ostream& err) {
    err << "ambrevo-cli web: " << error << "\nTry 'ambrevo-cli web --help'.\n";
    return kExitUsage;
}

// The terminal as it was, put back should the user interrupt while echo is off.
termios savedTerminal;

// Puts the terminal back, restores the default action and raises the signal again. The process
// then ends as that signal would have ended it, but without echo left off.
void RestoreTerminal(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// One line of standard input, without its line end; nullopt at the end of the input.
std::optional<std::string> ReadLine() {
    // Reads one byte at a time, so nothing past the newline is taken from the descriptor. any
    // tells a blank line ("\n" gives "") from end of input (nullopt). A final line without a
    // newline is still returned, and a CRLF line loses its '\r'.
    std::string line;
    char c;
    bool any = false;
    while (::read(STDIN_FILENO, &c, 1) == 1) {
        any = true;
        if (c == '\n')
            break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!any)
        return std::nullopt;
    return line;
}

std::optional<std::string> Ask(const char* prompt, std::ostream& err) {
    // Echo is off, but ECHONL still echoes the Enter key, so the next output starts on a new line.
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // The handlers are installed before echo goes off, so an interrupt during the prompt restores
    // the terminal. The previous handlers are put back afterwards.
    auto oldInt = std::signal(SIGINT, RestoreTerminal);
    auto oldTerm = std::signal(SIGTERM, RestoreTerminal);
    // Echo goes off before the prompt shows: what is typed as soon as it appears is not shown either.
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    // The prompt goes to err, leaving out for the result line only.
    err << prompt << std::flush;
    std::optional<std::string> line = ReadLine();
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
    return line;
}

Result<std::string> ReadPassword(std::ostream& err) {
    const Error none{ErrorCode::BadInput, 0, "no password on standard input", {}};
    // The prompting path is taken only on a terminal whose attributes can be read; tcgetattr also
    // fills savedTerminal, which Ask and RestoreTerminal rely on. Otherwise the first line of the
    // input is the password, unconfirmed.
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
        std::optional<std::string> first = Ask("Password: ", err);
        if (!first)
            return none;
        std::optional<std::string> again = Ask("Again: ", err);
        // The comparison is made before the second copy is wiped, and the first copy is wiped too
        // when the two differ.
        const bool same = again && *again == *first;
        if (again)
            sodium_memzero(again->data(), again->size());
        if (!same) {
            sodium_memzero(first->data(), first->size());
            return Error{ErrorCode::BadInput, 0, "the two passwords differ; nothing was written", {}};
        }
        return std::move(*first);
    }
    std::optional<std::string> line = ReadLine();
    if (!line)
        return none;
    return std::move(*line);
}

} // namespace

int RunWeb(const Args& args, std::ostream& out, std::ostream& err) {
    if (args.empty() || args[0] != "passwd")
        return Usage(args.empty() ? "which action? (passwd)" : "unknown action '" + args[0] + "'", err);
    std::string user, file = kDefaultUsersFile;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // --users needs a following argument that is not empty.
        if (a == "--users") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return Usage("--users needs a file", err);
            file = args[++i];
        } else if (a.rfind("-", 0) == 0) {
            return Usage("unknown option '" + a + "'", err);
        } else if (user.empty()) {
            user = a;
        } else {
            return Usage("one user at a time ('" + a + "' too)", err);
        }
    }
    if (user.empty())
        return Usage("which user?", err);
    if (!web::IsValidUserName(user))
        return Usage("'" + user + "' is not a user name (letters, digits, _ - . @, at most 64)", err);

    Result<std::string> password = ReadPassword(err);
    if (!password)
        return ReportError("web passwd", password.error(), err);
    // Checked after reading, so a blank first line from a pipe is refused as well.
    if (password.value().empty())
        return ReportError("web passwd", Error{ErrorCode::BadInput, 0, "an empty password is refused", {}},
                           err);
    const Status written = web::SetPassword(file, user, password.value());
    // The password is wiped whether or not SetPassword succeeded.
    sodium_memzero(password.value().data(), password.value().size());
    if (!written) {
        const Error& e = written.error();
        // A file that cannot be written is exit 1, whatever the system's reason.
        err << "ambrevo-cli web passwd: " << OneLine(e.userText);
        // Only NotFound gets the hint naming the parent folder; a bare file name such as "--users
        // users" gives "install -d -m 0700 .".
        if (e.code == ErrorCode::NotFound) {
            const std::filesystem::path folder = std::filesystem::path(file).parent_path();
            err << " (make the folder first: install -d -m 0700 " << (folder.empty() ? "." : folder.string())
                << ")";
        }
        err << "\n";
        // A BadInput error from SetPassword is a usage exit; every other code is kExitFailed.
        return e.code == ErrorCode::BadInput ? kExitUsage : kExitFailed;
    }
    out << "password of " << user << " set in " << file << "\n";
    return kExitOk;
}

} // namespace ambrevo::cli
