/*
 * Runs the external workbook helper as a child process. LocateTool picks the helper's path. Run
 * spawns it with the serialized WorkbookPlan piped into its standard input, and captures its
 * standard error through a second pipe. Run then polls that pipe and the child in turn until the
 * child exits, the cancel flag is set or timeoutMs_ passes; in the last two cases the child is
 * killed and reaped. The helper's exit status decides the Status: 0 is success, 3 is NotFound with
 * the helper's message, and any other code or a signal is an Io error carrying the trimmed
 * standard error text.
 */
#include "ProcessSheetAutomation.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ambrevo::cli {

namespace fs = std::filesystem;

namespace {

// Exit codes the helper reports; only these two get their own mapping, and every other code is a
// failure.
constexpr int kExitDone = 0;
constexpr int kExitNoOffice = 3;

// A directory can pass access(X_OK) through its search permission, so it is excluded separately;
// an empty path never counts.
bool Executable(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0 && !fs::is_directory(path);
}

} // namespace

std::string ProcessSheetAutomation::LocateTool() {
    // A set, non-empty AMBREVO_XLS decides alone: if it is not executable the result is empty and
    // no other place is tried.
    if (const char* env = std::getenv("AMBREVO_XLS"); env && *env)
        return Executable(env) ? env : "";
    std::error_code ec;
    // On Linux, /proc/self/exe resolves to this program's own file. If reading it fails, the two
    // places beside the program are skipped and only PATH is searched.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (const fs::path& p :
             {self.parent_path() / "ambrevo-xls", self.parent_path().parent_path() / "src" / "ambrevo-xls"})
            if (Executable(p.string()))
                return p.string();
    }
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    // PATH is split on ':'; an empty entry is skipped rather than taken as the current directory.
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && Executable(dir + "/ambrevo-xls"))
            return dir + "/ambrevo-xls";
    return "";
}

namespace {
// NotFound carries the reason only in detail, with no userText; Failed puts the same text in both.
Error NoApplication(std::string detail) {
    return Error{.code = ErrorCode::NotFound, .systemCode = 0, .userText = {}, .detail = std::move(detail)};
}
Error Failed(std::string text) {
    return Error{.code = ErrorCode::Io, .systemCode = 0, .userText = text, .detail = text};
}
} // namespace

Status ProcessSheetAutomation::Run(const WorkbookPlan& plan, const CancelFlag& cancel) {
    const std::string tool = LocateTool();
    if (tool.empty()) {
        return NoApplication("the workbook helper ambrevo-xls is not installed");
    }
    int in[2], errPipe[2];
    // Both pipes are close-on-exec, so the parent's ends do not leak into the child. adddup2 gives
    // the child fresh descriptors 0 and 2, which do not carry that flag.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return NoApplication(std::strerror(errno));
    // If the second pipe fails, the first pair is closed before returning, so no descriptor is
    // left open.
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return NoApplication(std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // The helper gets the single argument "-", and the plan arrives on its standard input.
    char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("-"), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(errPipe[1]);
    // The child's pipe ends were closed just above. Only then does the helper see end of input
    // when in[1] closes, and the parent see end of file on errPipe[0] once the helper exits.
    if (spawned != 0) {
        ::close(in[1]);
        ::close(errPipe[0]);
        return NoApplication("cannot start " + tool + ": " + std::strerror(spawned));
    }
    // The plan is small; a helper that exits without reading it must not kill this program.
    const std::string text = SerializeWorkbookPlan(plan);
    std::signal(SIGPIPE, SIG_IGN);
    // The loop writes until every byte is sent and retries on EINTR. Any other failure stops
    // writing, and the helper's exit status then reports the outcome.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(in[1], text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            done += size_t(n);
    }
    ::close(in[1]);

    std::string detail;
    // The deadline is counted from after the plan has been written, not from the spawn.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    int status = 0;
    bool ended = false;
    while (!ended) {
        pollfd p{errPipe[0], POLLIN, 0};
        // Waiting at most 100 ms per round means cancel and the deadline are checked about every
        // tenth of a second. Reading standard error while the helper runs also keeps that pipe
        // from filling up and blocking it.
        if (::poll(&p, 1, 100) > 0) {
            char buf[512];
            const ssize_t n = ::read(errPipe[0], buf, sizeof buf);
            if (n > 0)
                detail.append(buf, size_t(n));
        }
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        // A killed child is still reaped with a blocking waitpid, so no zombie is left behind.
        if (!ended && (cancel.load() || std::chrono::steady_clock::now() > deadline)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(errPipe[0]);
            // When both cancel and the deadline apply, cancellation is reported.
            if (cancel.load())
                return Error{.code = ErrorCode::Cancelled, .systemCode = 0, .userText = {}, .detail = "stopped"};
            // The seconds come from integer division: 300000 ms shows as 300 s, and 1500 ms as 1
            // s.
            return Failed("LibreOffice did not finish the workbook within " + std::to_string(timeoutMs_ / 1000) +
                          " s");
        }
    }
    // After the helper exits, whatever is left in the pipe is drained; read returns 0 once all
    // writers are closed.
    for (char buf[512];;) {
        const ssize_t n = ::read(errPipe[0], buf, sizeof buf);
        if (n <= 0)
            break;
        detail.append(buf, size_t(n));
    }
    ::close(errPipe[0]);
    // Trailing newlines and spaces are cut off. The helper's own "ambrevo-xls: " prefix (13
    // characters) is then removed, so the name does not appear twice in the message.
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' '))
        detail.pop_back();
    if (detail.rfind("ambrevo-xls: ", 0) == 0)
        detail.erase(0, 13);
    // A helper ended by a signal has no exit code to map, so it is always a failure.
    if (!WIFEXITED(status)) {
        return Failed("the helper ambrevo-xls stopped unexpectedly" + (detail.empty() ? "" : ": " + detail));
    }
    switch (WEXITSTATUS(status)) {
    case kExitDone:
        return {};
    case kExitNoOffice:
        return NoApplication(detail);
    // For example, exit code 2 with nothing on standard error gives "...: ambrevo-xls failed with
    // exit code 2".
    default:
        return Failed("The workbook could not be made from the exported file: " +
                      (detail.empty() ? "ambrevo-xls failed with exit code " + std::to_string(WEXITSTATUS(status))
                                      : detail));
    }
}

} // namespace ambrevo::cli
