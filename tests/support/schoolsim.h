#pragma once

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/prctl.h>

/// Runs the test school (tools/school-sim) on loopback for one test: a state folder of its
/// own, free ports, stopped again by the destructor.
class SchoolSim
{
public:
    struct Options {
        QString password = QStringLiteral("geheim-123");
        int bootDelaySeconds = 2;
        /// Booted workstations serve a real remote desktop (FreeRDP's shadow server).
        bool rdp = false;
        /// Workstation name (lower case) -> "user:password": its desktop requires NLA with
        /// that account. Written before the school starts, so it holds from the first boot.
        QMap<QString, QString> rdpLogins;
        /// The last part of LOKAAL01's address 127.0.0.x; the others follow it. Tests that
        /// may run beside other tests of the school take addresses of their own.
        int firstAddress = 51;
        /// A file with an sshd_config Match block for rdpuser: OpenSSH's sshd serves the
        /// school with it instead of the school's own server (as root, in a network
        /// namespace of its own: the web server takes port 80).
        QString openSshBlock;
    };

    explicit SchoolSim(const QString& password = QStringLiteral("geheim-123"),
                       int bootDelaySeconds = 2)
        : SchoolSim(Options{password, bootDelaySeconds, false, {}, 51, {}})
    {
    }

    explicit SchoolSim(const Options& options) : m_password(options.password)
    {
        // Workstation addresses of our own, so that a demo school running beside the tests
        // (on the default addresses) does not get in the way.
        m_firstAddress = options.firstAddress;
        QFile inventory(QDir(state()).filePath(QStringLiteral("inventory.csv")));
        if (inventory.open(QIODevice::WriteOnly)) {
            inventory.write(QStringLiteral("02:57:50:00:00:01,LOKAAL01,0,%1,geen,1\n"
                                           "02:57:50:00:00:02,LOKAAL02,1,%2,geen,0\n"
                                           "02:57:50:00:00:03,LOKAAL03,0,%3,geen,0\n"
                                           "02:57:50:00:00:04,LOKAAL04,1,%4,j.jansen,1\n")
                                .arg(address(1), address(2), address(3), address(4))
                                .toLatin1());
            inventory.close();
        }
        for (auto login = options.rdpLogins.cbegin(); login != options.rdpLogins.cend(); ++login)
            setRdpLogin(login.key(), login.value());
        const QString source = qEnvironmentVariable("WPP_SOURCE_DIR");
        const QString binary = qEnvironmentVariable("WPP_BINARY_DIR");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SCHOOL_SSHD"),
                   binary + QStringLiteral("/tools/school-sim/sshd/school-sshd"));
        if (options.rdp) {
            // The remote desktop servers log the sessions they accept, line by line, to a
            // file per server process (their standard output would hold it back).
            env.insert(QStringLiteral("WLOG_LEVEL"), QStringLiteral("INFO"));
            env.insert(QStringLiteral("WLOG_APPENDER"), QStringLiteral("FILE"));
            env.insert(QStringLiteral("WLOG_FILEAPPENDER_OUTPUT_FILE_PATH"), desktopLogFolder());
            QDir().mkpath(desktopLogFolder());
        }
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A test that is killed (a CTest time-out) takes its school with it, so that no
        // school is left holding the workstation addresses.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        QStringList arguments{
            QStringLiteral("--state"),      state(),
            QStringLiteral("--password"),   options.password,
            QStringLiteral("--boot-delay"), QString::number(options.bootDelaySeconds)};
        if (options.rdp)
            arguments << QStringLiteral("--rdp");
        if (!options.openSshBlock.isEmpty())
            arguments << QStringLiteral("--openssh") << options.openSshBlock;
        m_process.start(source + QStringLiteral("/tools/school-sim/school-sim"), arguments);
        if (!m_process.waitForStarted(5000))
            return;
        static const QRegularExpression ready(
            QStringLiteral(R"(^ready ssh=127\.0\.0\.1:(\d+) web=127\.0\.0\.1:(\d+))"));
        QByteArray line;
        // Booting the desktops of the workstations that are on takes a few seconds more.
        for (int i = 0; i < 600 && !line.contains('\n'); ++i) {
            m_process.waitForReadyRead(100);
            line += m_process.readAllStandardOutput();
            if (m_process.state() != QProcess::Running)
                break;
        }
        const auto match = ready.match(QString::fromUtf8(line));
        if (match.hasMatch()) {
            m_sshPort = match.captured(1).toInt();
            m_webPort = match.captured(2).toInt();
        }
    }

    ~SchoolSim()
    {
        if (m_process.state() == QProcess::Running) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    bool isReady() const { return m_sshPort > 0; }
    int sshPort() const { return m_sshPort; }
    int webPort() const { return m_webPort; }
    QString password() const { return m_password; }
    QString state() const { return m_dir.path(); }
    /// The address of workstation LOKAAL0n.
    QString address(int n) const
    {
        return QStringLiteral("127.0.0.%1").arg(m_firstAddress + n - 1);
    }

    /// Writes a switch file into the state folder (an empty text still creates it).
    void setSwitch(const QString& name, const QByteArray& content = QByteArray()) const
    {
        QFile file(QDir(state()).filePath(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
    }
    void clearSwitch(const QString& name) const { QFile::remove(QDir(state()).filePath(name)); }

    /// Makes a workstation's remote desktop require NLA with account ("user:password") from
    /// its next boot on; an empty account lets anyone reach its desktop again.
    void setRdpLogin(const QString& workstation, const QString& account) const
    {
        const QString name = QStringLiteral("rdp-login/") + workstation.toLower();
        if (account.isEmpty()) {
            clearSwitch(name);
            return;
        }
        QDir(state()).mkpath(QStringLiteral("rdp-login"));
        setSwitch(name, account.toUtf8() + '\n');
    }

    /// What the remote desktop servers at a workstation's address logged (with rdp); a
    /// workstation that booted once has one server.
    QByteArray desktopLog(const QString& address) const
    {
        const QByteArray listening = "Listening on [" + address.toLatin1() + "]:3389";
        QByteArray log;
        const QDir folder(desktopLogFolder());
        for (const QFileInfo& file :
             folder.entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
            QFile server(file.filePath());
            if (!server.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = server.readAll();
            if (text.contains(listening))
                log += text;
        }
        return log;
    }
    /// A file of the state folder, "" when it is not there.
    QByteArray readFile(const QString& name) const
    {
        QFile file(QDir(state()).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QString desktopLogFolder() const { return QDir(state()).filePath(QStringLiteral("rdp-log")); }

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_password;
    int m_firstAddress = 51;
    int m_sshPort = 0;
    int m_webPort = 0;
};
