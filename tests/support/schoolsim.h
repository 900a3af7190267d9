#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

/// Runs the test school (tools/school-sim) on loopback for one test: a state folder of its
/// own, free ports, stopped again by the destructor.
class SchoolSim {
public:
    explicit SchoolSim(const QString& password = QStringLiteral("geheim-123"),
                       int bootDelaySeconds = 2)
        : m_password(password)
    {
        // Workstation addresses of our own, so that a demo school running beside the tests
        // (on the default addresses) does not get in the way.
        QFile inventory(QDir(state()).filePath(QStringLiteral("inventory.csv")));
        if (inventory.open(QIODevice::WriteOnly)) {
            inventory.write("02:57:50:00:00:01,LOKAAL01,0,127.0.0.51,geen,1\n"
                            "02:57:50:00:00:02,LOKAAL02,1,127.0.0.52,geen,0\n"
                            "02:57:50:00:00:03,LOKAAL03,0,127.0.0.53,geen,0\n"
                            "02:57:50:00:00:04,LOKAAL04,1,127.0.0.54,j.jansen,1\n");
            inventory.close();
        }
        const QString source = qEnvironmentVariable("WPP_SOURCE_DIR");
        const QString binary = qEnvironmentVariable("WPP_BINARY_DIR");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SCHOOL_SSHD"),
                   binary + QStringLiteral("/tools/school-sim/sshd/school-sshd"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(source + QStringLiteral("/tools/school-sim/school-sim"),
                        {QStringLiteral("--state"), state(), QStringLiteral("--password"),
                         password, QStringLiteral("--boot-delay"),
                         QString::number(bootDelaySeconds)});
        if (!m_process.waitForStarted(5000))
            return;
        static const QRegularExpression ready(
            QStringLiteral(R"(^ready ssh=127\.0\.0\.1:(\d+) web=127\.0\.0\.1:(\d+))"));
        QByteArray line;
        for (int i = 0; i < 300 && !line.contains('\n'); ++i) {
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

    /// Writes a switch file into the state folder (an empty text still creates it).
    void setSwitch(const QString& name, const QByteArray& content = QByteArray()) const
    {
        QFile file(QDir(state()).filePath(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
    }
    void clearSwitch(const QString& name) const { QFile::remove(QDir(state()).filePath(name)); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_password;
    int m_sshPort = 0;
    int m_webPort = 0;
};
