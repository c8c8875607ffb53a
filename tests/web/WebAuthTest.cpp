// Sign-in for the web dashboard: the users file and its hashes, `ambrevo-cli web passwd` as a program,
// sessions and the limit on failed sign-ins.
#include "cli/CliProcess.h"

#include "headless/web/WebAuth.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

namespace ambrevo::web {
namespace {

// The whole file as text; a missing file gives an empty string, which lets tests compare contents
// before and after.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Permission bits only; 0 when stat fails, so a missing file never passes a check for 0600.
unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(WebAuthTest, SetPasswordAddsAndReplacesAUserKeepingTheOthersInAFileOnlyItsOwnerReads) {
    test::TempDir dir;
    const std::string path = dir.File("web-users");
    {
        // Starting at 0644 with a comment and a blank line lets the test see SetPassword tighten
        // the mode and keep the other lines.
        std::ofstream(path) << "# the dashboard's users\n\n";
        ::chmod(path.c_str(), 0644);
    }
    ASSERT_TRUE(SetPassword(path, "alice", "correct horse").ok());
    ASSERT_TRUE(SetPassword(path, "bob@site", "battery staple").ok());
    const std::string before = ReadAll(path);
    EXPECT_EQ(before.find("correct horse"), std::string::npos) << "only the hash is written";
    EXPECT_NE(before.find("alice:$argon2id$"), std::string::npos) << before;
    EXPECT_EQ(Mode(path), 0600u);

    ASSERT_TRUE(SetPassword(path, "alice", "new one").ok());
    const std::string after = ReadAll(path);
    EXPECT_EQ(after.rfind("# the dashboard's users\n", 0), 0u) << "the comment stays";
    // Everything from bob's name onward in the earlier text; finding it unchanged shows his hash
    // was not rewritten when alice's was.
    const std::string bobLine = before.substr(before.find("bob@site:"));
    EXPECT_NE(after.find(bobLine), std::string::npos) << "bob's line is untouched";
    EXPECT_EQ(Mode(path), 0600u);
    // Nothing is left beside the file.
    size_t files = 0;
    // Counting entries checks that writing left no temporary or backup file in the folder.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    EXPECT_EQ(files, 1u);

    const Result<UserFile> users = UserFile::Load(path);
    ASSERT_TRUE(users.ok()) << users.error().userText;
    EXPECT_FALSE(users.value().Empty());
    struct Case {
        const char* user;
        const char* password;
        bool accepted;
    };
    // Verify is exact on both parts: a password differing in case, an empty one, an unknown user
    // and a user name in another case are all refused.
    const Case cases[] = {
        {"alice", "new one", true},           {"alice", "correct horse", false}, // the old one no longer
        {"bob@site", "battery staple", true}, {"bob@site", "Battery staple", false}, {"bob@site", "", false},
        {"carol", "new one", false}, // nobody of that name
        {"ALICE", "new one", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(users.value().Verify(c.user, c.password), c.accepted) << c.user << " / " << c.password;
}

TEST(WebAuthTest, SetPasswordRefusesABadNameOrAnEmptyPasswordAndWritesNothing) {
    test::TempDir dir;
    const std::string path = dir.File("web-users");
    // Refused names: empty, with a space, a colon, a non-ASCII letter, a line break, or 65
    // characters, where 64 passes below.
    for (const std::string& user : {std::string(), std::string("a b"), std::string("x:y"), std::string("é"),
                                    std::string(65, 'a'), std::string("line\nbreak")})
        EXPECT_EQ(SetPassword(path, user, "pw").error().code, ErrorCode::BadInput) << user;
    EXPECT_EQ(SetPassword(path, "alice", "").error().code, ErrorCode::BadInput);
    // None of the refused calls created the file.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(IsValidUserName(std::string(64, 'a')));
    // A folder that does not exist is a failure, not a path that gets created.
    EXPECT_FALSE(SetPassword(dir.File("no-such-folder/web-users"), "alice", "pw").ok());
}

TEST(WebAuthTest, AUsersFileThatCannotBeUsedIsRefusedNamingTheLineButNeverItsHash) {
    test::TempDir dir;
    const std::string good = dir.File("good");
    ASSERT_TRUE(SetPassword(good, "alice", "pw").ok());
    // Drops the six characters of alice: and the final line break, which is why the count is the
    // size less 7.
    const std::string hash = ReadAll(good).substr(std::string("alice:").size(), ReadAll(good).size() - 7);

    struct Case {
        std::string text;
        std::string says;
    };
    // Each text breaks one rule; the message must name the line and the fault, while the later
    // checks make sure neither a hash nor the plain text appears in it.
    const Case cases[] = {
        {"# users\nalice " + hash + "\n", "line 2: not 'name:hash'"},
        {"bad name:" + hash + "\n", "line 1: not a user name"},
        {"alice:plain-password\n", "line 1: not a password hash"},
        {"alice:" + hash + "\nalice:" + hash + "\n", "line 2: user alice is listed twice"},
    };
    for (const Case& c : cases) {
        std::ofstream(dir.File("users")) << c.text;
        const Result<UserFile> loaded = UserFile::Load(dir.File("users"));
        ASSERT_FALSE(loaded.ok()) << c.text;
        EXPECT_EQ(loaded.error().code, ErrorCode::BadInput);
        EXPECT_NE(loaded.error().userText.find(c.says), std::string::npos) << loaded.error().userText;
        EXPECT_EQ(loaded.error().userText.find("$argon2"), std::string::npos) << loaded.error().userText;
        EXPECT_EQ(loaded.error().userText.find("plain-password"), std::string::npos)
            << loaded.error().userText;
    }
    // A missing file is NotFound, kept apart from the BadInput of a file that exists but cannot be
    // used.
    EXPECT_EQ(UserFile::Load(dir.File("missing")).error().code, ErrorCode::NotFound);
    // Comments, blank lines and Windows line ends are fine; a file of only those has no users.
    std::ofstream(dir.File("users")) << "# none yet\r\n\r\n   \n";
    ASSERT_TRUE(UserFile::Load(dir.File("users")).ok());
    EXPECT_TRUE(UserFile::Load(dir.File("users")).value().Empty());
}

TEST(WebAuthTest, SessionsAreFoundByTheirTokenUntilIdleTooLongAndTheOldestGoesAtTheMaximum) {
    // Times are passed in as milliseconds, so expiry and eviction are checked without a real
    // clock.
    Sessions sessions(/*idleMs=*/1000, /*max=*/3);
    const std::string a = sessions.Create("alice", 0);
    const std::string b = sessions.Create("bob", 10);
    EXPECT_EQ(a.size(), 43u);
    EXPECT_NE(a, b);
    const auto found = sessions.Find(a, 500);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->user, "alice");
    EXPECT_EQ(found->csrf.size(), 43u);
    EXPECT_NE(found->csrf, a);
    // A second Find returns the same CSRF token and also counts as use, moving alice's last use to
    // 600.
    EXPECT_EQ(sessions.Find(a, 600)->csrf, found->csrf) << "one CSRF token per session";
    // Tokens match only whole: one extra character or an empty token finds nothing.
    EXPECT_FALSE(sessions.Find(a + "x", 600));
    EXPECT_FALSE(sessions.Find("", 600));

    // Use keeps a session alive: alice was used at 600, bob not since 10.
    EXPECT_TRUE(sessions.Find(a, 1500));
    // At 1500 alice has been idle 900 ms, under the 1000 limit, while bob has been idle 1490 ms
    // and is gone.
    EXPECT_FALSE(sessions.Find(b, 1500));

    // At the maximum the session used longest ago goes.
    const std::string c = sessions.Create("carol", 1600);
    // With bob expired, alice, carol and dave make three sessions, the maximum, so the next Create
    // has to evict one.
    const std::string d = sessions.Create("dave", 1700);
    EXPECT_TRUE(sessions.Find(c, 1800));
    const std::string e = sessions.Create("erin", 1900); // alice, last used at 1500, goes
    // At 1950 alice would have been idle only 450 ms, so her absence comes from eviction, not from
    // the idle limit.
    EXPECT_FALSE(sessions.Find(a, 1950));
    EXPECT_TRUE(sessions.Find(c, 1950));
    EXPECT_TRUE(sessions.Find(d, 1950));
    EXPECT_TRUE(sessions.Find(e, 1950));

    // Remove ends a session at once, well before its idle limit.
    sessions.Remove(c);
    EXPECT_FALSE(sessions.Find(c, 2000));
}

TEST(WebAuthTest, FailedSignInsMakeAnAddressWaitUntilTheirWindowEndsAndASuccessClearsThem) {
    LoginLimiter limiter(/*maxFailures=*/3, /*windowMs=*/60000);
    for (int i = 0; i < 3; ++i) {
        // Before each failure the address is free; the third failure, at 2000, reaches the maximum
        // of 3.
        EXPECT_EQ(limiter.WaitSeconds("10.0.0.1", 1000 * i), 0);
        limiter.Failed("10.0.0.1", 1000 * i);
    }
    EXPECT_EQ(limiter.WaitSeconds("10.0.0.1", 2000), 58) << "the window began with the first failure, at 0";
    // 59500 leaves 500 ms of the window, reported as 1, so partial seconds round up; at 2000, the
    // 58000 ms left gave 58.
    EXPECT_EQ(limiter.WaitSeconds("10.0.0.1", 59500), 1);
    EXPECT_EQ(limiter.WaitSeconds("10.0.0.2", 2000), 0) << "other addresses are not held up";
    EXPECT_EQ(limiter.WaitSeconds("10.0.0.1", 60000), 0) << "the window has passed";
    limiter.Failed("10.0.0.1", 60000);
    EXPECT_EQ(limiter.WaitSeconds("10.0.0.1", 60001), 0) << "a new window with one failure";

    limiter.Failed("10.0.0.3", 0);
    limiter.Failed("10.0.0.3", 0);
    limiter.Succeeded("10.0.0.3");
    limiter.Failed("10.0.0.3", 0);
    limiter.Failed("10.0.0.3", 0);
    EXPECT_EQ(limiter.WaitSeconds("10.0.0.3", 0), 0) << "the success cleared the two before";
}

TEST(WebAuthTest, TokensAreRandomAndComparedWhole) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string t = RandomToken();
        EXPECT_EQ(t.size(), 43u);
        // Only letters, digits, hyphen and underscore, the URL-safe base64 alphabet, with no
        // padding character.
        EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 100u);
    const std::string t = RandomToken();
    // SameSecret compares contents, not objects: a separate copy matches, while a prefix one
    // character short, a changed last character and an empty string do not.
    EXPECT_TRUE(SameSecret(t, std::string(t)));
    EXPECT_FALSE(SameSecret(t, t.substr(0, 42)));
    EXPECT_FALSE(SameSecret(t, t.substr(0, 42) + (t.back() == 'A' ? "B" : "A")));
    EXPECT_FALSE(SameSecret(t, ""));
}

// `ambrevo-cli web passwd` with the password piped in, as a script or an installer runs it.
testing::ToolRun Passwd(const std::string& input, const std::vector<std::string>& args) {
    // The input and the CLI path reach the shell as $1 and $2, and each further argument as $3
    // onward, so no test value is spliced into the script text; printf '%s' adds no line end,
    // which lets a case end without one.
    std::string command = "printf '%s' \"$1\" | \"$2\" web passwd";
    std::vector<std::string> all = {"-c", "", "sh", input, AMBREVO_CLI_PATH};
    for (size_t i = 0; i < args.size(); ++i) {
        command += " \"$" + std::to_string(i + 3) + "\"";
        all.push_back(args[i]);
    }
    // The script is complete only after the loop, so it fills the slot after -c; sh becomes the
    // script's $0.
    all[1] = command;
    return testing::Tool(all, {}, std::chrono::seconds(30), {}, "/bin/sh");
}

TEST(WebPasswdCommandTest, APipedPasswordIsHashedIntoTheUsersFileWhichSaysWhereItWrote) {
    test::TempDir dir;
    const std::string path = dir.File("web-users");
    ASSERT_TRUE(SetPassword(path, "bob", "bobs").ok());

    // Only the first line of piped input is the password; the rest is ignored.
    const testing::ToolRun run = Passwd("s3cret words\nignored second line\n", {"alice", "--users", path});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "password of alice set in " + path + "\n");
    EXPECT_EQ(run.err, "") << "no prompt when the password comes from a pipe";
    EXPECT_EQ(Mode(path), 0600u);
    const Result<UserFile> users = UserFile::Load(path);
    ASSERT_TRUE(users.ok());
    EXPECT_TRUE(users.value().Verify("alice", "s3cret words"));
    EXPECT_TRUE(users.value().Verify("bob", "bobs"));
    // The plain password appears nowhere in the file.
    EXPECT_EQ(ReadAll(path).find("s3cret"), std::string::npos);

    // A last line without its line end is the password all the same.
    ASSERT_EQ(Passwd("again", {"--users", path, "alice"}).code, 0);
    EXPECT_TRUE(UserFile::Load(path).value().Verify("alice", "again"));
}

TEST(WebPasswdCommandTest, RefusesWhatItCannotUseAndLeavesTheFileAlone) {
    test::TempDir dir;
    const std::string path = dir.File("web-users");
    ASSERT_TRUE(SetPassword(path, "alice", "kept").ok());
    const std::string before = ReadAll(path);
    struct Case {
        std::string input;
        std::vector<std::string> args;
        int code;
        std::string says;
    };
    // Usage errors exit 2, and a folder that does not exist exits 1 with a hint naming that
    // folder; every case writes nothing to standard output.
    const Case cases[] = {
        {"pw\n", {"bad name", "--users", path}, 2, "not a user name"},
        {"\n", {"alice", "--users", path}, 2, "empty password"},
        {"", {"alice", "--users", path}, 2, "no password"},
        {"pw\n", {"--users", path}, 2, "which user?"},
        {"pw\n", {"alice", "--users"}, 2, "--users needs a file"},
        {"pw\n", {"alice", "--password", "pw", "--users", path}, 2, "unknown option '--password'"},
        {"pw\n", {"alice", "bob", "--users", path}, 2, "one user at a time"},
        {"pw\n",
         {"alice", "--users", dir.File("missing/web-users")},
         1,
         "(make the folder first: install -d -m 0700 " + dir.File("missing") + ")"},
    };
    for (const Case& c : cases) {
        const testing::ToolRun run = Passwd(c.input, c.args);
        SCOPED_TRACE(run.err);
        EXPECT_EQ(run.code, c.code);
        EXPECT_NE(run.err.find(c.says), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
    // After all the cases, the users file is byte for byte what it was.
    EXPECT_EQ(ReadAll(path), before);

    const testing::ToolRun help = testing::Tool({"web", "--help"});
    EXPECT_EQ(help.code, 0);
    // The help shows the usage line and names /etc/ambrevo/web-users.
    EXPECT_NE(help.out.find("ambrevo-cli web passwd USER [--users FILE]"), std::string::npos);
    EXPECT_NE(help.out.find("/etc/ambrevo/web-users"), std::string::npos);
}

// `ambrevo-cli web passwd` on a terminal: what a person at the terminal sees, and the exit code.
struct TerminalRun {
    // All bytes read from the terminal, including the program's prompts and messages.
    std::string screen;
    // Stays -1 unless the child exited normally.
    int code = -1;
};

TerminalRun PasswdOnTerminal(const std::string& path, const std::string& first, const std::string& again) {
    TerminalRun run;
    int master = -1;
    // The child gets the new pseudo-terminal as its standard streams, so the command sees a
    // terminal and prompts; if exec fails it exits 127 without running the test's code.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return run;
    if (pid == 0) {
        ::execl(AMBREVO_CLI_PATH, AMBREVO_CLI_PATH, "web", "passwd", "alice", "--users", path.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Reads what the terminal shows until `prompt` has come (or the program ended), bounded in time.
    const auto readUntil = [&](const std::string& prompt) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (run.screen.find(prompt) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            // Polls in 100 ms slices so the 20-second deadline is checked even when nothing
            // arrives.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            // End of file or an error, as when the child has closed the terminal, stops reading.
            if (n <= 0)
                break;
            run.screen.append(buffer, static_cast<size_t>(n));
        }
    };
    readUntil("Password: ");
    (void)!::write(master, (first + "\n").data(), first.size() + 1);
    // Each answer is written only after its prompt has appeared, so the typing is never sent ahead
    // of the prompt.
    readUntil("Again: ");
    (void)!::write(master, (again + "\n").data(), again.size() + 1);
    readUntil("\n<end>"); // everything, until the program closes the terminal
    int status = 0;
    // A child killed by a signal leaves the code at -1.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.code = WEXITSTATUS(status);
    ::close(master);
    return run;
}

TEST(WebPasswdCommandTest, OnATerminalThePasswordIsAskedForTwiceWithoutBeingShownAndMustMatch) {
    test::TempDir dir;
    const std::string path = dir.File("web-users");
    const TerminalRun differ = PasswdOnTerminal(path, "first try", "frist try");
    // Different answers exit 2, and no file is created.
    EXPECT_EQ(differ.code, 2) << differ.screen;
    EXPECT_NE(differ.screen.find("the two passwords differ"), std::string::npos) << differ.screen;
    EXPECT_FALSE(std::filesystem::exists(path));

    const TerminalRun same = PasswdOnTerminal(path, "typed twice", "typed twice");
    EXPECT_EQ(same.code, 0) << same.screen;
    EXPECT_NE(same.screen.find("Password: "), std::string::npos);
    EXPECT_NE(same.screen.find("Again: "), std::string::npos);
    // Neither answer shows on the screen, so the terminal did not echo the typing.
    EXPECT_EQ(same.screen.find("typed"), std::string::npos) << "echoed: " << same.screen;
    EXPECT_NE(same.screen.find("password of alice set in " + path), std::string::npos) << same.screen;
    EXPECT_TRUE(UserFile::Load(path).value().Verify("alice", "typed twice"));
}

} // namespace
} // namespace ambrevo::web
