#pragma once
#include "core/common/Result.h"
#include "core/link/LinkPort.h"
#include "core/link/PortResolver.h"

#include <functional>
#include <string>

namespace ambrevo {

// Opening and setting up a serial line, shared by every port class, whether a thread of its own or an
// event loop watches the line.

// Opens a device node as open(2) does: a descriptor, or -1 with errno set.
using DeviceOpen = std::function<int(const char* path, int flags)>;

// Resolves the port number and opens that device read-write, non-blocking, close-on-exec, without
// making it the controlling terminal, and exclusive: a device held by another program (or another port
// object of this one) fails the open as a port in use does. `path` gets what the number resolved to
// (empty: it named no device), for the caller's later messages. openDevice empty: open(2).
Result<int> OpenSerialDevice(const PortResolver& resolver, int portNumber, const DeviceOpen& openDevice,
                             std::string& path);

// A configuration step that failed: its text as the user knows it ("SetCommState()") and errno.
struct SerialConfigError {
    const char* step = nullptr; // none when all went well
    int error = 0;
};

// Raw line at the settings' rate, size, parity and stop bits, no flow control, one byte satisfying a
// read, and the modem lines as asked where the device has them. A failing step skips the rest.
SerialConfigError ConfigureSerialLine(int fd, const LineSettings& line);

// Throws away what was received and not read and what was written and not sent.
void PurgeSerialLine(int fd);

// "baud=19200 parity=N data=8 stop=1"
std::string LineSettingsText(const LineSettings& line);

} // namespace ambrevo
