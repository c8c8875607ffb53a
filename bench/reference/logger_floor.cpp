// The least a program can spend on the logger's job, as a yardstick for its CPU share: a 6-byte poll
// every 200 ms, the answer read as it comes, and one row a second committed to SQLite with the logger's
// journal settings (WAL, synchronous=FULL). No frames are checked, no values decoded, no socket served.
//   logger_floor DEVICE DATABASE   (runs until killed)
#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {
long long NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: logger_floor DEVICE DATABASE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);

    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_open(argv[2], &db) != SQLITE_OK ||
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE IF NOT EXISTS floor(t INTEGER, a INTEGER, b INTEGER, c INTEGER, d INTEGER,"
                     " e INTEGER, f INTEGER, g INTEGER)",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "INSERT INTO floor VALUES(?,?,?,?,?,?,?,?)", -1, &insert, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", argv[2], sqlite3_errmsg(db));
        return 1;
    }

    const unsigned char poll[] = {0xA5, 3, 10, 3, 0x94, 0x49}; // read block 10
    unsigned char answer[256] = {};
    long long next = NowMs() + 200;
    for (int polls = 0;;) {
        pollfd p{fd, POLLIN, 0};
        const long long wait = next - NowMs();
        if (::poll(&p, 1, wait > 0 ? int(wait) : 0) > 0) {
            if (p.revents & (POLLHUP | POLLERR))
                return 0;
            while (read(fd, answer, sizeof answer) > 0) {
            }
        }
        if (NowMs() < next)
            continue;
        next += 200;
        if (write(fd, poll, sizeof poll) < 0)
            return 1;
        if (++polls % 5 == 0) {
            sqlite3_bind_int64(insert, 1, time(nullptr));
            for (int i = 2; i <= 8; ++i)
                sqlite3_bind_int(insert, i, answer[4 + 2 * (i - 2)]);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
    }
}
