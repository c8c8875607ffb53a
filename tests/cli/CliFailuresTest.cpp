// What ambrevo-cli (and the desktop program's command line) answer when something is wrong: the real
// executables on real files, ports and folders, checked for the exit code and the one line they say.
#include "CliCommands.h"
#include "CliProcess.h"
#include "core/link/PortAccess.h"
#include "core/report/NightReport.h"
#include "report/ReportTestSupport.h"
#include "core/store/HistoryExport.h"
#include "core/store/HistoryQuery.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace ambrevo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts newline characters, so one message ending in "\n" counts as 1 and a message with no final
// newline counts as 0; the exit-7 cases use this to demand exactly one terminated line.
size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Lists only the names directly inside the folder, not recursively and in no set order; every
// caller compares the result with an empty list, so the order never matters.
std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

// A folder to run in (which must stay empty), a database with two hours of samples on 2026-06-02, a
// file that is not a database and a folder where a database might be expected.
class CliFiles : public ::testing::Test {
protected:
    // The cwd and history folders start empty, and notes.db holds plain text so opening it as a
    // database fails. The database gets rows for times from start to start + 7200, with vbat
    // cycling through 120..126 by t % 7.
    void SetUp() override {
        fs::create_directories(cwd);
        fs::create_directories(folder);
        std::ofstream(notDb) << "these are notes, not samples\n";
        Db d(db);
        CreateNoname(d);
        InsertRows(d, start, start + 7200, [](long long t) {
            Row r;
            r.vbat = 120 + t % 7;
            return r;
        });
    }
    // Each run gets no extra environment, a 20 s limit and cwd as its working folder, so a stray
    // default data/ folder or file would show up in FilesIn(cwd).
    ToolRun Cli(const std::vector<std::string>& args) { return Tool(args, {}, 20s, cwd); }

    // A POSIX zone one hour east of UTC with no daylight saving, so LocalMidnight and the
    // --from/--to dates resolve to the same instants on any machine.
    ScopedTimeZone zone{"CET-1"};
    TempDir dir;
    std::string cwd = dir.File("cwd");
    std::string db = dir.File("data.db");
    std::string notDb = dir.File("notes.db");
    std::string folder = dir.File("history");
    // 01:00 local on 2026-06-02, so the samples cover 01:00 to 03:00 and fall inside every
    // 2026-06-02..2026-06-03 range below.
    const long long start = report::LocalMidnight({2026, 6, 2}) + 3600;
};

// In the cases, exit code 7 goes with a database or store that cannot be used and 2 with a mistake
// in the arguments. A "says" ending in "\n" pins the message up to the end of its line; the others
// only need to appear somewhere on stderr.
TEST_F(CliFiles, FailuresAreNeverReportedAsSuccess) {
    // This is never created, so after all runs neither "no" nor "no/such" may exist.
    const std::string missingFolder = dir.File("no/such");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string says; // on standard error
    };
    std::vector<Case> cases = {
        {{"export", "--db", notDb, "--from", "2026-06-02", "--to", "2026-06-03", "--out", dir.File("a.csv")},
         7,
         "ambrevo-cli export: cannot open " + notDb + ": file is not a database\n"},
        {{"export", "--db", folder, "--from", "2026-06-02", "--to", "2026-06-03", "--out", dir.File("b.csv")},
         7,
         "ambrevo-cli export: " + folder + " is a folder, not a database file"},
        {{"report", "--db", folder, "--from", "2026-06-02", "--to", "2026-06-03"},
         7,
         "ambrevo-cli report: " + folder + " is a folder, not a database file"},
        {{"export", "--db", db, "--from", "2026-06-03", "--to", "2026-06-02 23:00", "--out", dir.File("c.csv")},
         2,
         "ambrevo-cli export: --from 2026-06-03 is after --to 2026-06-02 23:00\n"},
        {{"report", "--db", db, "--from", "2026-06-03", "--to", "2026-06-02"},
         2,
         "ambrevo-cli report: --from 2026-06-03 is after --to 2026-06-02\n"},
        {{"export", "--db", db, "--from", "2026-06-02", "--to", "2026-06-03", "--out", "-", "--xls"},
         2,
         "--xls needs a file"},
        {{"export", "--db", db, "--from", "2026-06-02", "--to", "2026-06-03", "--out", missingFolder + "/x.csv"},
         2,
         "ambrevo-cli export: --out: the folder " + missingFolder + " does not exist\n"},
        {{"export", "--db", db, "--from", "2026-06-02", "--to", "2026-06-03", "--out", notDb + "/x.csv"},
         2,
         "ambrevo-cli export: --out: " + notDb + " is not a folder\n"},
        {{"log", "--port", "COM7", "--db", folder},
         7,
         "ambrevo-cli log: " + folder + " is a folder, not a database file"},
        {{"log", "--port", "COM7", "--db", missingFolder + "/data.db"},
         7,
         "ambrevo-cli log: cannot store into " + missingFolder + "/data.db: the folder " + missingFolder +
             " does not exist\n"},
        {{"log", "--port", "COM7", "--db", notDb},
         7,
         "ambrevo-cli log: cannot store into " + notDb + ": file is not a database\n"},
        {{"log", "--port", "ttyUSB0", "--db", db}, 2, "'ttyUSB0' is neither COM<n> (1..255) nor a device path"},
    };
    // Root may write into any folder: the refused write is seen only by other users.
    const std::string locked = dir.File("locked");
    // Owner may list and enter it but not write into it, so creating data.db inside must fail.
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // Root ignores permission bits and the store would succeed, so this case is added only for
    // other users.
    if (geteuid() != 0)
        cases.push_back({{"log", "--port", "COM7", "--db", locked + "/data.db"},
                         7,
                         "ambrevo-cli log: cannot store into " + locked + "/data.db: the folder " + locked +
                             " cannot be written: Permission denied\n"});

    for (const Case& c : cases) {
        // The label joins the command, the value after its first option and the last argument, for
        // example "log COM7 /tmp/.../data.db", so a failing case can be told apart.
        SCOPED_TRACE(c.args[0] + " " + c.args[2] + " " + c.args.back());
        const ToolRun r = Cli(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // No failure may print anything on standard output.
        EXPECT_EQ(r.out, "");
        // Only exit-7 failures are held to a single line; the argument mistakes are checked just
        // for their text.
        if (c.code == 7)
            EXPECT_EQ(Lines(r.err), 1u) << r.err;
    }
    // Nothing was made on the way: no folder, no file, no default data/ folder, no data.db.
    EXPECT_FALSE(fs::exists(dir.File("no")));
    EXPECT_FALSE(fs::exists(locked + "/data.db"));
    for (const char* name : {"a.csv", "b.csv", "c.csv"})
        EXPECT_FALSE(fs::exists(dir.File(name))) << name;
    EXPECT_EQ(FilesIn(cwd), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});
    // Owner rights are restored at the end so the temporary folder can be removed.
    fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(CliFiles, ExportToADashWritesTheCsvToStandardOutput) {
    // "-" as --out means standard output, not a file named "-".
    const ToolRun r = Cli({"export", "--db", db, "--from", "2026-06-02", "--to", "2026-06-03", "--out", "-"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string file = dir.File("dialog.csv");
    // The expected bytes come from the library export over the same two local days, so the
    // command's stdout must match it byte for byte.
    ASSERT_TRUE(WriteHistoryCsv(db, LocalRangeBound({2026, 6, 2}, std::nullopt),
                                LocalRangeBound({2026, 6, 3}, std::nullopt), file)
                    .Exported());
    std::ifstream f(file, std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(f), {}};
    EXPECT_GT(expected.size(), 200000u) << "more than a pipe holds at once";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(FilesIn(cwd), std::vector<std::string>{}) << "no file named '-', no data/ folder";

    // An empty range writes nothing and says so; the default file's data/ folder is not made either.
    const ToolRun empty = Cli({"export", "--db", db, "--from", "2026-06-05", "--to", "2026-06-06", "--out", "-"});
    EXPECT_EQ(empty.code, 0) << empty.err;
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "ambrevo-cli export: no samples in the range; nothing was written\n");
    EXPECT_EQ(FilesIn(cwd), std::vector<std::string>{});
}

// Every port-using command is run against every bad port; all must exit 6 with exactly the same
// one-line text, which differs only in the command name.
TEST(CliPortFailures, EveryCommandSaysItInOneLineNamingThePortAsGiven) {
    TempDir dir;
    const std::string missing = dir.File("ttyUSB0");
    const std::string notTty = dir.File("plain-file");
    std::ofstream(notTty) << "x";
    // The config home points into the temporary folder and AMBREVO_PORTMAP is set empty, so
    // nothing from the user's own setup takes part.
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", dir.File("config")},
                                                    {"AMBREVO_PORTMAP", ""}};
    const std::vector<std::vector<std::string>> commands = {
        {"status"}, {"watch"}, {"params", "get"}, {"params", "set", "mppt=off"}, {"clear-energy"},
        {"recover", "--yes"}};
    // Three kinds of bad port: a COM name that maps to nothing here, a path that does not exist
    // and a regular file, whose line setup fails with ENOTTY.
    const struct {
        std::string port;
        std::string says;
    } ports[] = {
        {"COM200", "port missing: COM200 is not a port on this machine (see 'ambrevo-cli ports')"},
        {missing, "port missing: " + missing + ": No such file or directory"},
        {notTty, "port failed: " + notTty + ": the line could not be set up: Inappropriate ioctl for device"},
    };
    for (const auto& p : ports) {
        for (std::vector<std::string> args : commands) {
            // The command name in the message keeps both words for params, for example "params
            // set", and only the first word otherwise.
            const std::string name = args.size() > 1 && args[0] == "params" ? "params " + args[1] : args[0];
            SCOPED_TRACE(name + " " + p.port);
            // "--port" goes after the command word or words: {"params","set","mppt=off"} becomes
            // {"params","set","--port",p,"mppt=off"}, and {"recover","--yes"} becomes
            // {"recover","--port",p,"--yes"}.
            args.insert(args.begin() + (args[0] == "params" ? 2 : 1), {"--port", p.port});
            const ToolRun r = Tool(args, env, 10s);
            EXPECT_EQ(r.code, 6);
            // Exact equality also proves there is a single line with nothing after it.
            EXPECT_EQ(r.err, "ambrevo-cli " + name + ": " + p.says + "\n");
        }
    }
}

// The texts for what a process as root cannot meet: a device this user may not open, one held by
// another program.
TEST(CliPortFailures, APermissionRefusedNamesTheGroupToJoin) {
    // These texts are checked by calling PortFailureLine directly, since a real run cannot produce
    // them as root.
    TempDir dir;
    const std::string device = dir.File("ttyUSB0");
    std::ofstream(device) << "";
    // Owner and group may read and write, which is what makes the group the one to join.
    fs::permissions(device, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write);
    // The node's group when it grants read and write, unless it is root's: then dialout.
    const std::string group = DeviceGroup(device);
    // The expected lines use the errno text ("Permission denied") and never "box text" or
    // "detail".
    const Error denied{ErrorCode::Permission, EACCES, "box text", "detail"};
    const Error busy{ErrorCode::Busy, EBUSY, "box text", "detail"};
    EXPECT_EQ(cli::PortFailureLine(device, device, denied),
              "port not permitted: " + device + ": Permission denied; add your user to the " + group +
                  " group and log in again (sudo usermod -aG " + group + " $USER)");
    // When the name given differs from the device path, the path follows in parentheses.
    EXPECT_EQ(cli::PortFailureLine("COM7", device, busy), "port busy (held by another program): COM7 (" + device + ")");
    // With false as the last argument, the port is not named at all.
    EXPECT_EQ(cli::PortFailureLine("COM7", device, busy, false), "port busy (held by another program)");
}

#ifdef AMBREVO_APP_PATH
// The desktop program answers its command line before Qt starts: without a display, without opening
// a port or making data.db.
TEST(DesktopCommandLine, HelpAndMistakesAreAnsweredWithoutStartingTheProgram) {
    TempDir dir;
    const std::string cwd = dir.File("cwd");
    fs::create_directories(cwd);
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", dir.File("config")}};
    // These display variables are handed to Tool so the program runs without a display.
    const std::vector<std::string> noDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const struct {
        std::vector<std::string> args;
        int code;
        std::string says; // the first line on stdout (0) or stderr
    } cases[] = {
        {{"--help"}, 0, "Usage: ambrevo [Qt options]\n"},
        {{"-h"}, 0, "Usage: ambrevo [Qt options]\n"},
        {{"--version"}, 0, "ambrevo "},
        {{"--frobnicate"}, 2, "ambrevo: unknown option or missing value: '--frobnicate'\n"},
        {{"-platform"}, 2, "ambrevo: unknown option or missing value: '-platform'\n"},
        {{"data.db"}, 2, "ambrevo: unexpected argument 'data.db'\n"},
        {{"-style", "fusion", "--help"}, 0, "Usage: ambrevo [Qt options]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const ToolRun r = Tool(c.args, env, 10s, cwd, AMBREVO_APP_PATH, noDisplay);
        EXPECT_EQ(r.code, c.code) << r.err;
        // rfind(says, 0) == 0 is a prefix test on stdout for success and stderr otherwise;
        // --version is checked only for the "ambrevo " prefix.
        EXPECT_EQ((c.code == 0 ? r.out : r.err).rfind(c.says, 0), 0u) << r.out << r.err;
        // Every mistake also prints the usage text on stderr.
        if (c.code == 2)
            EXPECT_NE(r.err.find("Usage: ambrevo"), std::string::npos);
    }
    EXPECT_EQ(FilesIn(cwd), std::vector<std::string>{}) << "no data.db, no data/";
    // Not even the config folder appears, because no case reaches the settings.
    EXPECT_FALSE(fs::exists(dir.File("config"))) << "the settings file is not even read";
}
#endif

} // namespace
} // namespace ambrevo::testing
