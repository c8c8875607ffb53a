/*
 * Tests the message shown when a serial port cannot be opened, the group that message tells the
 * user to join, and a real permission refusal. Table-driven cases compare PortOpenFailureText with
 * whole expected messages, and DeviceGroup is checked on temporary files whose mode and group the
 * test sets. The last test forks a child that drops to an unprivileged user so file modes bite,
 * then runs the port-list note and a CComPort open there, reporting each failed check by its own
 * exit code.
 */
#include "core/link/PortAccess.h"
#include "LinkTestSupport.h"
#include "core/link/ComPort.h"
#include "core/link/MapPortResolver.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace ambrevo;
using namespace ambrevo::test;
namespace fs = std::filesystem;

namespace {

// kLead opens every expected failure message except the None case, which is that line without its
// newline; kChoose ends both NotFound cases.
const std::string kLead = "Open Series Port Failure!\n";
const std::string kChoose = "Plug in the adapter, or choose another port under \"Serial Port Setting\".";

// A one-byte file in `dir` with the given mode.
std::string MakeFile(const test::TempDir& dir, const std::string& name, mode_t mode) {
    const std::string file = dir.File(name);
    // The temporary stream closes at the end of the statement, so the byte is written before chmod
    // sets the mode.
    std::ofstream(file).put('x');
    ::chmod(file.c_str(), mode);
    return file;
}

// Runs check in a child process as a user whom file modes stop: "nobody" when the test runs as root,
// else the test's own user. The child's exit code, 77 when it could not become that user, -1 when it did
// not finish within the time limit.
int RunUnprivileged(const std::function<int()>& check) {
    // A failed fork returns -1, the same value as a timeout.
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // As root, supplementary groups and the gid are dropped before the uid, since after setuid
        // the process could no longer change them; any failure exits 77, which the caller turns
        // into a skip.
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0)
                ::_exit(77);
        }
        ::_exit(check());
    }
    int status = 0;
    // waitpid with WNOHANG is polled through WaitUntil for up to ten seconds, so a hung check
    // cannot stall the suite.
    const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    // A child ended by a signal, such as a crash inside check, also yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(PortOpenFailureText, LeadsWithTheKnownLineThenSaysWhyAndWhatToDo) {
    struct Case {
        PortOpenFailure failure;
        std::string text;
    };
    // Each failure lists problem, COM number, device path, system error code and group; an empty
    // path drops the parenthesised path, and an empty group falls back to dialout.
    const std::vector<Case> cases{
        {{PortProblem::None, 7, "/dev/ttyUSB0", 0, {}}, "Open Series Port Failure!"},
        {{PortProblem::NotFound, 4, "", ENOENT, {}},
         kLead + "COM4: there is no such port on this machine.\n" + kChoose},
        {{PortProblem::NotFound, 3, "/dev/ttyUSB0", ENOENT, {}},
         kLead + "COM3 (/dev/ttyUSB0): the device does not exist.\n" + kChoose},
        {{PortProblem::NoPermission, 7, "/dev/ttyUSB0", EACCES, "dialout"},
         kLead + "COM7 (/dev/ttyUSB0): permission denied.\nAdd your user to the dialout group and log in "
                 "again:\n    sudo usermod -aG dialout $USER"},
        {{PortProblem::NoPermission, 7, "/dev/ttyUSB0", EACCES, "uucp"},
         kLead + "COM7 (/dev/ttyUSB0): permission denied.\nAdd your user to the uucp group and log in "
                 "again:\n    sudo usermod -aG uucp $USER"},
        {{PortProblem::NoPermission, 7, "/dev/ttyUSB0", EACCES, ""},
         kLead + "COM7 (/dev/ttyUSB0): permission denied.\nAdd your user to the dialout group and log in "
                 "again:\n    sudo usermod -aG dialout $USER"},
        {{PortProblem::Busy, 2, "/dev/ttyS1", EBUSY, {}},
         kLead + "COM2 (/dev/ttyS1): the port is in use by another program.\nClose that program, then try "
                 "again."},
        {{PortProblem::Other, 9, "/tmp/notatty", EISDIR, {}}, kLead + "COM9 (/tmp/notatty): Is a directory."},
        {{PortProblem::NoWatcher, 5, "/dev/pts/3", EAGAIN, {}},
         kLead + "COM5 (/dev/pts/3): the port could not be watched: Resource temporarily unavailable."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortOpenFailureText(c.failure), c.text);
}

TEST(PortOpenFailureText, TheGroupToJoinIsTheDevicesWhenItGrantsReadAndWrite) {
    test::TempDir dir;
    // A 0600 file grants its group nothing and a missing path has no group to read, so both fall
    // back to dialout.
    EXPECT_EQ(DeviceGroup(MakeFile(dir, "private", 0600)), "dialout");
    EXPECT_EQ(DeviceGroup(dir.File("gone")), "dialout");
    const group* tty = ::getgrnam("tty");
    const std::string shared = MakeFile(dir, "shared", 0660);
    // A uid of -1 leaves the owner unchanged and moves only the group.
    if (!tty || ::chown(shared.c_str(), static_cast<uid_t>(-1), tty->gr_gid) != 0)
        GTEST_SKIP() << "no group 'tty' to hand the file to";
    EXPECT_EQ(DeviceGroup(shared), "tty");
    ::chmod(shared.c_str(), 0640); // the group may only read: joining it would not help
    EXPECT_EQ(DeviceGroup(shared), "dialout");
}

// File modes do not stop root, so the real refusal is met by an ordinary user in a child process.
TEST(PortAccess, AUserWhoMayNotOpenTheDeviceIsToldSoAndTheListMarksIt) {
    test::TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const std::string locked = MakeFile(dir, "locked", 0000);
    const std::string open = MakeFile(dir, "open", 0666);
    // COM5 and bogus are absent from the map, and COM6 names a path that does not exist.
    const MapPortResolver map("COM3=" + locked + ";COM4=" + open + ";COM6=" + dir.File("gone"));

    const int result = RunUnprivileged([&] {
        // Distinct return codes show which step failed in the parent's EXPECT_EQ.
        if (PortListNote(map, "COM3") != "no permission")
            return 1;
        // Only a refused device gets a note: a readable file, an unmapped name, a missing path and
        // an unparsable name all give an empty one.
        if (!PortListNote(map, "COM4").empty() || !PortListNote(map, "COM5").empty() ||
            !PortListNote(map, "COM6").empty() || !PortListNote(map, "bogus").empty())
            return 2;
        struct : PortOwner {
            void OnPortBytes(const uint8_t*, int, int) override {}
            void OnPortFailure(const Error&) override {}
        } owner;
        CComPort port(map);
        const Status opened = port.Open(owner, 3, LineSettings{});
        if (opened)
            return 3;
        // A 0000 file grants its group nothing, so the expected text carries the dialout fallback.
        if (opened.error().code != ErrorCode::Permission || opened.error().systemCode != EACCES ||
            opened.error().userText !=
                PortOpenFailureText({PortProblem::NoPermission, 3, locked, EACCES, "dialout"}))
            return 4;
        return 0;
    });
    if (result == 77)
        GTEST_SKIP() << "cannot run as an ordinary user here";
    EXPECT_EQ(result, 0);
}
