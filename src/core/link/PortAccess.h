#pragma once
#include "core/common/Result.h"
#include "core/link/PortResolver.h"

#include <string>

namespace ambrevo {

// Why a port could not be opened, in the terms the user can act on.
enum class PortProblem {
    None,
    NotFound,     // the number names no device, or the device node is gone (adapter unplugged)
    NoPermission, // the node exists but this user may not open it
    Busy,         // another program, or another port object of this one, holds it
    NoWatcher,    // it opened, but its monitor thread could not be started
    Other,        // any other failure of the open; `error` tells which
};

struct PortOpenFailure {
    PortProblem problem = PortProblem::None;
    int portNumber = 0;
    std::string path;  // the device tried; empty when the number names none
    int error = 0;     // errno of the call that failed
    std::string group; // NoPermission: the group whose members may open the device
};

// The errno of a failed open(), or of the exclusive lock taken right after it, as a problem.
PortProblem ClassifyOpenError(int error);

// The group a user has to join to open `path`: the node's group when that group may read and write
// it (dialout on Debian and its kin, uucp elsewhere), else "dialout".
std::string DeviceGroup(const std::string& path);

// The text of the message box for a failed open: "Open Series Port Failure!" - the line users and
// their support know - then which port and why, then what to do about it.
// `name` is the port as the user named it (empty: "COM<n>"), for both functions.
std::string PortOpenFailureText(const PortOpenFailure& failure, const std::string& name = {});

// A failed open as the core reports it: the kind of problem, errno, the text above, and for the log the
// device and the system's words.
Error PortOpenError(const PortOpenFailure& failure, const std::string& name = {});

// A configuration step of a port that did open failed (step as the user knows it, "SetCommState()"):
// the text of the "Application Error" box, with the system's words for the error.
// `name` is the port as the user named it (empty: "COM<n>"), for the log.
Error PortConfigError(int portNumber, const char* step, int error, const std::string& name = {});

// The line of an open, watched port failed: `step` is "wait", "read" or "write"; error 0 means the
// device hung up.
// `name` is the port as the user named it (empty: "COM<n>").
Error PortLineError(int portNumber, const std::string& path, const char* step, int error,
                    const std::string& name = {});

// What the port dialog shows after a listed name: "no permission" when the name resolves to a device
// that exists but that this user may not read and write, else nothing. Asked with access(), never by
// opening the device: an open would switch the modem lines of whatever is plugged in.
std::string PortListNote(const PortResolver& resolver, const std::string& name);

} // namespace ambrevo
