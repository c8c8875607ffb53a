#pragma once
// Runs ambrevo-sim (path in AMBREVO_SIM) on a pseudo-terminal reachable under
// a link path, mapped to COM<n> in the settings file of a private
// XDG_CONFIG_HOME, and talks to it through its standard input.
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QThread>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>

namespace ambrevo::test {

class SimRunner {
public:
    static QString SimPath() { return QString::fromLocal8Bit(qgetenv("AMBREVO_SIM")); }

    // configHome: the XDG_CONFIG_HOME the program under test also uses.
    bool Start(const QString& linkPath, int comNumber, const QString& configHome) {
        linkPath_ = linkPath;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", configHome);
        proc_.setProcessEnvironment(env);
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        // A test program that dies must not leave its simulator behind.
        proc_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        proc_.start(SimPath(), {"--link", linkPath, "--map", QString("COM%1").arg(comNumber), "--seed", "7"});
        if (!proc_.waitForStarted(5000))
            return false;
        // The first output line is the pseudo-terminal; the link exists from then on.
        QDeadlineTimer deadline(5000);
        while (!proc_.canReadLine() && !deadline.hasExpired())
            proc_.waitForReadyRead(100);
        ptyPath_ = QString::fromLocal8Bit(proc_.readLine()).trimmed();
        while (!QFileInfo::exists(linkPath) && !deadline.hasExpired())
            QThread::msleep(10);
        return QFileInfo::exists(linkPath);
    }

    void Command(const char* line) {
        proc_.write(line);
        proc_.write("\n");
        proc_.waitForBytesWritten(1000);
    }

    void Stop() {
        if (proc_.state() == QProcess::NotRunning)
            return;
        Command("quit");
        if (!proc_.waitForFinished(3000)) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }

    ~SimRunner() { Stop(); }

    const QString& PtyPath() const { return ptyPath_; }

private:
    QProcess proc_;
    QString linkPath_;
    QString ptyPath_;
};

} // namespace ambrevo::test
