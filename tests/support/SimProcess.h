#pragma once
// Runs the ambrevo-sim executable as a child process with pipes on its
// standard streams, for tests that need the real program. The child is
// ended with its test: asked to quit (so it removes its link), killed when it
// does not within a few seconds, and sent SIGTERM should the test program die.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ambrevo::test {

// The simulator executable named by AMBREVO_SIM, or empty when it is not set.
std::string SimExecutable();

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess() { Stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Runs `executable` (default: the simulator) with the arguments and extra environment.
    bool Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
               const std::string& executable = {});
    // --link LINK --seed 7 (plus `args`): true once the first line (the
    // pseudo-terminal's path, kept in PtyPath) has come and the link exists.
    bool StartOnLink(const std::string& link, const std::vector<std::string>& args = {},
                     const std::map<std::string, std::string>& env = {});
    // "quit" on standard input, a bounded wait, then SIGKILL; closes the pipes.
    void Stop();
    const std::string& PtyPath() const { return ptyPath_; }
    // The next line of standard output, waiting at most `timeout`.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Reads output lines until one starts with `prefix`; false at the deadline.
    bool WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Everything written to standard error so far (after the child ended: all of it).
    std::string ErrorText();
    void Send(const std::string& line);
    void Signal(int signal);
    // The exit code once the child has ended, waiting at most `timeout`; -1 if killed by a signal.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    int Pid() const { return pid_; }

private:
    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string outBuffer_, errBuffer_;
    std::string ptyPath_;
    std::optional<int> status_;
};

// Opens a terminal (the simulator's link) in raw mode, as the program would;
// read it with ReadBytes of support/Pty.h.
int OpenRawTerminal(const std::string& path);

} // namespace ambrevo::test
