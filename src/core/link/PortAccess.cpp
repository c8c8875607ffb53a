/*
 * Turns port failures into user-facing text and Error values. ClassifyOpenError maps the errno of
 * an open to a PortProblem. DeviceGroup picks the group to advise when permission is denied.
 * PortOpenFailureText and PortOpenError build the message box text and the log line from a
 * PortOpenFailure. PortConfigError and PortLineError do the same for ports that did open, and
 * PortListNote asks access() whether a listed port may be read and written.
 */
#include "core/link/PortAccess.h"

#include "core/link/MapPortResolver.h"

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace ambrevo {

namespace {

constexpr const char* kDefaultSerialGroup = "dialout";

std::string ErrorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// "COM7 (/dev/ttyUSB0)"; a device path named by the user is said once.
std::string PortWithDevice(int portNumber, const std::string& name, const std::string& path) {
    // Port 7 with no name and path "/dev/ttyUSB0" gives "COM7 (/dev/ttyUSB0)". A name equal to the
    // path gives just that path.
    const std::string port = name.empty() ? "COM" + std::to_string(portNumber) : name;
    return path.empty() || path == port ? port : port + " (" + path + ")";
}

} // namespace

PortProblem ClassifyOpenError(int error) {
    switch (error) {
    case 0:
        return PortProblem::None;
    case ENOENT:
    case ENOTDIR:
    case ENODEV: // a node whose driver is gone
    case ENXIO:  // a node with no device behind it
        return PortProblem::NotFound;
    case EACCES:
    case EPERM:
        return PortProblem::NoPermission;
    case EBUSY:       // the tty is held exclusively (TIOCEXCL)
    case EWOULDBLOCK: // the exclusive lock is held
        return PortProblem::Busy;
    default:
        return PortProblem::Other;
    }
}

std::string DeviceGroup(const std::string& path) {
    struct stat st {};
    // When stat fails, or the node's group lacks read and write permission, joining that group
    // would not help, so the default group is advised.
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return kDefaultSerialGroup;
    // sysconf may report no limit (-1), in which case 4096 bytes are tried. On ERANGE the buffer
    // doubles up to 1 MiB. Any other failure leaves found null, and the default group is returned.
    long size = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 4096));
    group entry{};
    group* found = nullptr;
    while (getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // Group 0 is root's: joining it is no advice to give.
    if (!found || st.st_gid == 0 || !found->gr_name || !*found->gr_name)
        return kDefaultSerialGroup;
    return found->gr_name;
}

std::string PortOpenFailureText(const PortOpenFailure& failure, const std::string& name) {
    std::string text = "Open Series Port Failure!";
    // With no problem only the headline is returned, with no port or advice.
    if (failure.problem == PortProblem::None)
        return text;
    const std::string port = PortWithDevice(failure.portNumber, name, failure.path);
    const std::string choose = "Plug in the adapter, or choose another port under \"Serial Port Setting\".";
    switch (failure.problem) {
    case PortProblem::None:
        break;
    case PortProblem::NotFound:
        // An empty path means the resolver named no device for the number at all, as opposed to a
        // device node that is gone.
        text += failure.path.empty() ? "\n" + port + ": there is no such port on this machine.\n" + choose
                                     : "\n" + port + ": the device does not exist.\n" + choose;
        break;
    case PortProblem::NoPermission: {
        // A failure filled in without a group still gets advice naming the default group.
        const std::string group = failure.group.empty() ? kDefaultSerialGroup : failure.group;
        text += "\n" + port + ": permission denied.\nAdd your user to the " + group +
                " group and log in again:\n    sudo usermod -aG " + group + " $USER";
        break;
    }
    case PortProblem::Busy:
        text += "\n" + port + ": the port is in use by another program.\nClose that program, then try again.";
        break;
    case PortProblem::NoWatcher:
        text += "\n" + port + ": the port could not be watched: " + ErrorText(failure.error) + ".";
        break;
    case PortProblem::Other:
        text += "\n" + port + ": " + ErrorText(failure.error) + ".";
        break;
    }
    return text;
}

Error PortOpenError(const PortOpenFailure& failure, const std::string& name) {
    // NoWatcher, Other and None keep the generic Io code; errno still travels in the Error.
    ErrorCode code = ErrorCode::Io;
    switch (failure.problem) {
    case PortProblem::NotFound:
        code = ErrorCode::NotFound;
        break;
    case PortProblem::NoPermission:
        code = ErrorCode::Permission;
        break;
    case PortProblem::Busy:
        code = ErrorCode::Busy;
        break;
    case PortProblem::None:
    case PortProblem::NoWatcher:
    case PortProblem::Other:
        break;
    }
    const std::string port = PortWithDevice(failure.portNumber, name, failure.path);
    // The Error carries the code, errno, the message box text and a log line. The log line says
    // "(no device)" when the number resolved to no path.
    return {code, failure.error, PortOpenFailureText(failure, name),
            "open " + (failure.path.empty() ? port + " (no device)" : port) + ": " + ErrorText(failure.error)};
}

Error PortConfigError(int portNumber, const char* step, int error, const std::string& name) {
    const std::string system = ErrorText(error);
    std::string text = std::string("WARNING:  ") + step + "\n Failed with the following error: \n" + system +
                       "\nPort: " + std::to_string(portNumber);
    // An empty path is passed so the log line names only the port, since no device path is known
    // here.
    return {ErrorCode::Config, error, std::move(text),
            "configure " + PortWithDevice(portNumber, name, {}) + ": " + step + ": " + system};
}

Error PortLineError(int portNumber, const std::string& path, const char* step, int error,
                    const std::string& name) {
    const std::string port = PortWithDevice(portNumber, name, path);
    // Error 0 gives the hang-up wording. Step "read" with a nonzero errno gives "read failed: "
    // followed by the system's words for it.
    const std::string why = error == 0 ? "the device hung up" : std::string(step) + " failed: " + ErrorText(error);
    return {ErrorCode::Io, error, port + ": the connection to the device was lost (" + why + ").",
            std::string(step) + " on " + port + ": " + why};
}

std::string PortListNote(const PortResolver& resolver, const std::string& name) {
    const int n = ParseComName(name);
    if (n == 0)
        return {};
    const std::optional<std::string> path = resolver.DevicePath(n);
    // A name that is not COM<n>, an unresolved number, or a device that does not exist all give no
    // note.
    if (!path || access(path->c_str(), F_OK) != 0)
        return {};
    // errno is tested so that only a refusal is reported as "no permission"; other access()
    // failures give no note.
    if (access(path->c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
        return "no permission";
    return {};
}

} // namespace ambrevo
