#pragma once
#include "core/common/Result.h"

#include <com/sun/star/uno/XComponentContext.hpp>

#include <string>

namespace ambrevo::xls {

struct OfficeOptions {
    std::string profileDir;  // private user installation; empty = the user's own profile
    bool headless = false;   // tests and measurements run without a display
    int timeoutSeconds = 60; // how long to wait for a freshly started office to accept
    std::string pipeName;    // empty = derived from the user and the profile
};

// Finds, starts or reuses a LibreOffice process that accepts UNO connections on
// a named pipe, and connects to it. Every failure to reach an office is
// reported as "no office" so the caller can keep the CSV as the result.
class OfficeSession {
public:
    explicit OfficeSession(OfficeOptions options);

    // Returns the office's component context, or the error (its userText
    // says why) when no office could be found, started or reached in time.
    // With startIfNeeded false only an office that already accepts is used.
    Result<css::uno::Reference<css::uno::XComponentContext>> Connect(bool startIfNeeded);

    const std::string& PipeName() const { return pipeName; }

private:
    Status LocateOffice();
    Status BootstrapLocal();
    css::uno::Reference<css::uno::XComponentContext> TryConnectOnce();
    Status StartOffice();
    // Fails once the launcher we started has ended without an office to talk to.
    Status LauncherStatus();

    OfficeOptions options;
    std::string pipeName;
    std::string sofficePath; // the launcher found on PATH (or AMBREVO_SOFFICE)
    std::string programDir;  // the office's program folder, where fundamentalrc lives
    int launcherPid = -1;    // the soffice we started, while it is our child
    css::uno::Reference<css::uno::XComponentContext> localContext;
};

} // namespace ambrevo::xls
