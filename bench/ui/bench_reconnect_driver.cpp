// Pulls the simulated controller away from the running program and brings it back, again and again,
// for bench/bench_reconnect.sh. Runs the real program's window offscreen against the data.db of the
// working directory (the settings file under $XDG_CONFIG_HOME must name COM7 as the remembered port).
// Each cycle stops the simulator (its device node disappears), waits, and starts a new one behind the
// same link path on another pseudo-terminal (the previous one is held open), then times how
// long after the device is there again the status bar says "Connected". At the end it counts the rows
// stored with a time between a loss and the device's return: there was no device to measure then.
//
//   bench_reconnect_driver <ambrevo-sim> <link path> <cycles> [away-ms]
//
// Prints one "cycle <n> <ms> <pty>" line per cycle and a summary.
#include "desktop/monitor/ControllerApp.h"
#include "desktop/monitor/MainFrame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ambrevo;

namespace {

// Lets the program's event loop run until done() holds or the limit passes.
bool WaitFor(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(5);
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return done();
        loop.exec();
    }
    return true;
}

struct Sim {
    QProcess process;
    QString pty;

    bool Start(const QString& exe, const QString& link) {
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(exe, {"--link", link, "--map", "COM7", "--seed", "5"});
        if (!process.waitForStarted(5000))
            return false;
        if (!WaitFor([&] { return process.canReadLine(); }, 5000))
            return false;
        pty = QString::fromLocal8Bit(process.readLine()).trimmed();
        return WaitFor([&] { return QFileInfo::exists(link); }, 5000);
    }
    void Stop() {
        process.write("quit\n");
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
};

// Holds a simulator's pseudo-terminal open: after the simulator has gone its number stays taken, so
// the next simulator comes back under another path, as a replugged adapter may. Taken as soon as the
// simulator is up, before the program opens the port exclusively.
struct HeldPty {
    int fd = -1;
    explicit HeldPty(const QString& path)
        : fd(open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~HeldPty() {
        if (fd >= 0)
            close(fd);
    }
};

long long CountRows(const std::string& db, const std::string& where) {
    sqlite3* h = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT count(*) FROM NONAME" + (where.empty() ? "" : " WHERE " + where);
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return n;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <ambrevo-sim> <link path> <cycles> [away-ms]\n", argv[0]);
        return 2;
    }
    QApplication qapp(argc, argv);
    const QString simExe = QString::fromLocal8Bit(argv[1]);
    const QString link = QString::fromLocal8Bit(argv[2]);
    const int cycles = std::atoi(argv[3]);
    const int awayMs = argc > 4 ? std::atoi(argv[4]) : 600;

    auto sim = std::make_unique<Sim>();
    if (!sim->Start(simExe, link)) {
        std::fprintf(stderr, "the simulator did not come up\n");
        return 1;
    }
    auto held = std::make_unique<HeldPty>(sim->pty);
    auto controller = std::make_unique<CControllerApp>();
    if (!controller->InitInstance())
        return 1;
    CMainFrame* frame = controller->Frame();
    auto state = [&](const char* text) { return frame->ConnectionText() == QLatin1String(text); };
    if (!WaitFor([&] { return state("Connected"); }, 10000)) {
        std::fprintf(stderr, "never connected\n");
        return 1;
    }

    std::vector<long long> upMs;
    std::vector<std::pair<long long, long long>> away; // (lost, back) in whole seconds since 1970
    int samePath = 0, failures = 0;
    for (int i = 0; i < cycles; ++i) {
        const QString oldPty = sim->pty;
        sim->Stop();
        if (!WaitFor([&] { return state("No Connect"); }, 5000)) {
            std::fprintf(stderr, "cycle %d: the loss was not noticed\n", i);
            ++failures;
        }
        const long long lost = std::time(nullptr);
        // Away for a varying time, so the device returns at every phase of the once-a-second tries.
        const int thisAway = awayMs + (i * 137) % 1000;
        WaitFor([] { return false; }, thisAway);
        const long long back = std::time(nullptr);
        sim = std::make_unique<Sim>();
        if (!sim->Start(simExe, link)) {
            std::fprintf(stderr, "cycle %d: the simulator did not come up\n", i);
            return 1;
        }
        QElapsedTimer since;
        since.start();
        // The old one is let go only now that the new one has its number.
        held = std::make_unique<HeldPty>(sim->pty);
        samePath += sim->pty == oldPty;
        if (!WaitFor([&] { return state("Connected"); }, 10000)) {
            std::fprintf(stderr, "cycle %d: not connected within 10 s\n", i);
            ++failures;
        }
        upMs.push_back(since.elapsed());
        away.emplace_back(lost, back);
        std::printf("cycle %d %lld %s\n", i + 1, upMs.back(), sim->pty.toLocal8Bit().constData());
        std::fflush(stdout);
        // Let a few samples be stored before the next loss.
        WaitFor([] { return false; }, 1200);
    }
    sim->Stop();
    controller.reset();

    long long stale = 0;
    for (auto [lost, back] : away)
        stale += CountRows("data.db",
                           "RealTime > " + std::to_string(lost) + " AND RealTime < " + std::to_string(back));
    std::vector<long long> sorted = upMs;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) {
        return sorted.empty() ? 0 : sorted[size_t(q * double(sorted.size() - 1))];
    };
    const long long over2s = std::count_if(upMs.begin(), upMs.end(), [](long long ms) { return ms > 2000; });
    std::printf(
        "cycles %d\nconnected again after the device returned: median %lld ms, 95th %lld ms, max %lld ms\n",
        cycles, at(0.5), at(0.95), at(1.0));
    std::printf("cycles over 2 s: %lld\ncycles on the same pseudo-terminal as before: %d\n", over2s,
                samePath);
    std::printf("rows stored %lld, stale rows (stored while the device was away) %lld\n",
                CountRows("data.db", ""), stale);
    return failures == 0 && over2s == 0 && stale == 0 ? 0 : 1;
}
