#include "OfficeSession.h"

#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <osl/file.hxx>
#include <rtl/ustring.hxx>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace css;

namespace ambrevo::xls {
namespace {

bool IsExecutable(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    std::string all = path;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        std::string dir = all.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (IsExecutable(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::string DirName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A stable short name from the profile path, so two private offices (a test
// and the user's) never answer on each other's pipe.
std::string Fnv1aHex(const std::string& text) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::string ToUtf8(const rtl::OUString& s) {
    return rtl::OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr();
}

// The environment of an office we start: ours, and for a visible office
// Skia's raster renderer unless the user chose a renderer. By default the
// office's X11 back end has the X server draw every line, text run and
// gradient (XRender); filling and formatting a sheet of 60,000 rows then
// keeps a software X server (Xvfb, Xvnc) busy for seconds, and
// every other client's round trip waits behind it, the desktop program's
// repaints and with them its poll timers included. Drawn client-side, the
// server only copies finished images. Back ends without Skia (GTK) ignore
// the variables, and SAL_DISABLESKIA and safe mode still turn it off.
std::vector<std::string> OfficeEnvironment(bool headless) {
    std::vector<std::string> env;
    bool rendererChosen = false;
    for (char** e = environ; e && *e; ++e) {
        env.emplace_back(*e);
        for (const char* name : {"SAL_SKIA=", "SAL_ENABLESKIA=", "SAL_FORCESKIA=", "SAL_DISABLESKIA="})
            if (std::strncmp(*e, name, std::strlen(name)) == 0)
                rendererChosen = true;
    }
    if (!headless && !rendererChosen) {
        env.emplace_back("SAL_ENABLESKIA=1");
        env.emplace_back("SAL_SKIA=raster");
    }
    return env;
}

// Every failure to reach an office is "no office" to the caller: it keeps the CSV.
Error NoOffice(std::string text, const char* step, int systemCode = 0) {
    return Error{
        .code = ErrorCode::NotFound, .systemCode = systemCode, .userText = std::move(text), .detail = step};
}

} // namespace

OfficeSession::OfficeSession(OfficeOptions opts) : options(std::move(opts)) {
    pipeName = options.pipeName;
    if (pipeName.empty()) {
        pipeName = "ambrevo-xls-" + std::to_string(::getuid());
        if (!options.profileDir.empty())
            pipeName += "-" + Fnv1aHex(options.profileDir);
    }
}

Status OfficeSession::LocateOffice() {
    // Only an office the user can start by name counts as installed: the
    // launcher on PATH, or an explicit AMBREVO_SOFFICE.
    const char* explicitPath = std::getenv("AMBREVO_SOFFICE");
    sofficePath = explicitPath && *explicitPath ? std::string(explicitPath) : FindOnPath("soffice");
    if (sofficePath.empty() || !IsExecutable(sofficePath))
        return NoOffice("no LibreOffice found (soffice is not on PATH)", "locating soffice");
    char resolved[PATH_MAX];
    if (::realpath(sofficePath.c_str(), resolved)) {
        programDir = DirName(resolved);
    }
    if (programDir.empty() || !Exists(programDir + "/fundamentalrc")) {
        // A wrapper script on PATH: fall back to the office this tool was built against.
        programDir = AMBREVO_LO_PROGRAM;
    }
    if (!Exists(programDir + "/fundamentalrc"))
        return NoOffice("LibreOffice installation incomplete: no fundamentalrc beside " + sofficePath,
                        "locating fundamentalrc");
    return {};
}

Status OfficeSession::BootstrapLocal() {
    if (localContext.is())
        return {};
    // The local UNO runtime reads the office's type and service registries
    // through its fundamentalrc. cppu::bootstrap() is not used: it can wait
    // forever and throws a non-UNO exception when no office exists.
    std::string bootstrap = "vnd.sun.star.pathname:" + programDir + "/fundamentalrc";
    ::setenv("URE_BOOTSTRAP", bootstrap.c_str(), 1);
    try {
        localContext = cppu::defaultBootstrap_InitialComponentContext();
    } catch (const cppu::BootstrapException& e) {
        return NoOffice("cannot initialise the UNO runtime: " + ToUtf8(e.getMessage()), "bootstrap");
    } catch (const uno::Exception& e) {
        return NoOffice("cannot initialise the UNO runtime: " + ToUtf8(e.Message), "bootstrap");
    }
    if (!localContext.is())
        return NoOffice("cannot initialise the UNO runtime", "bootstrap");
    return {};
}

uno::Reference<uno::XComponentContext> OfficeSession::TryConnectOnce() {
    try {
        uno::Reference<bridge::XUnoUrlResolver> resolver = bridge::UnoUrlResolver::create(localContext);
        rtl::OUString url = rtl::OUString::createFromAscii(
            ("uno:pipe,name=" + pipeName + ";urp;StarOffice.ComponentContext").c_str());
        uno::Reference<uno::XInterface> remote = resolver->resolve(url);
        return uno::Reference<uno::XComponentContext>(remote, uno::UNO_QUERY);
    } catch (const connection::NoConnectException&) {
        return {};
    } catch (const uno::Exception&) {
        // The office is still starting (the pipe exists but the bridge is not up).
        return {};
    }
}

Status OfficeSession::StartOffice() {
    std::vector<std::string> args = {sofficePath, "--accept=pipe,name=" + pipeName + ";urp;", "--norestore",
                                     "--nologo", "--nodefault"};
    if (options.headless)
        args.push_back("--headless");
    if (!options.profileDir.empty()) {
        rtl::OUString url;
        osl::FileBase::getFileURLFromSystemPath(
            rtl::OStringToOUString(options.profileDir.c_str(), RTL_TEXTENCODING_UTF8), url);
        args.push_back("-env:UserInstallation=" + ToUtf8(url));
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Built before the fork: the child of a process with threads (the UNO
    // runtime's) may only make async-signal-safe calls until it execs.
    std::vector<std::string> environment = OfficeEnvironment(options.headless);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The office must outlive this tool and must not hold our caller's pipes
    // open: it runs in its own session with /dev/null for its standard
    // streams. It stays our child while we wait, so a launcher that gives up
    // is noticed at once; when we exit it belongs to init. A close-on-exec
    // pipe reports a failed exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return NoOffice(std::string("pipe: ") + std::strerror(errno), "starting soffice", errno);
    pid_t child = ::fork();
    if (child < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return NoOffice(std::string("fork: ") + std::strerror(err), "starting soffice", err);
    }
    if (child == 0) {
        ::setsid();
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != report[1])
                ::close(fd);
        ::execve(argv[0], argv.data(), envp.data());
        int err = errno;
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    int execErrno = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &execErrno, sizeof execErrno);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof execErrno)) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return NoOffice("cannot start " + sofficePath + ": " + std::strerror(execErrno), "starting soffice",
                        execErrno);
    }
    launcherPid = child;
    return {};
}

Status OfficeSession::LauncherStatus() {
    if (launcherPid <= 0)
        return {};
    int status = 0;
    if (::waitpid(launcherPid, &status, WNOHANG) != launcherPid)
        return {}; // still running: the office itself, or still starting
    launcherPid = -1;
    // Exit 0: the request went to an office that already runs; it will accept.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    return NoOffice(sofficePath +
                        (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                           : std::string(" was killed")) +
                        " before it accepted a connection",
                    "waiting for soffice");
}

Result<uno::Reference<uno::XComponentContext>> OfficeSession::Connect(bool startIfNeeded) {
    if (Status located = LocateOffice(); !located)
        return located.error();
    if (Status local = BootstrapLocal(); !local)
        return local.error();
    // An office started by an earlier export (or the user's, once it accepts) is reused.
    if (auto ctx = TryConnectOnce(); ctx.is())
        return ctx;
    if (!startIfNeeded)
        return NoOffice("no office accepts on pipe " + pipeName, "connecting");
    // Starting the launcher also hands the accept request to an office the
    // user already has open with the same profile; either way we connect.
    if (Status started = StartOffice(); !started)
        return started.error();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto ctx = TryConnectOnce(); ctx.is())
            return ctx;
        if (Status launcher = LauncherStatus(); !launcher)
            return launcher.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    Error late = NoOffice("LibreOffice did not accept a connection within " +
                              std::to_string(options.timeoutSeconds) + " s (pipe " + pipeName + ")",
                          "connecting");
    late.code = ErrorCode::Timeout;
    return late;
}

} // namespace ambrevo::xls
