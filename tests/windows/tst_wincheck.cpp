// `werkplekpoort.exe --check` in a portable copy under Wine, against the test school that
// run-with-school.sh runs natively beside it.

#include "settings/encryption.h"
#include "settings/ini.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace
{

/// A folder of the build machine as Wine reaches it: through drive Z:.
QString windowsPath(const QString& unixPath)
{
    // Wine shows the Unix root as drive Z:, so an absolute Unix path such as "/tmp/state" becomes
    // "Z:/tmp/state", which the Windows program can open; a relative path would not come out
    // usable.
    return QStringLiteral("Z:") + unixPath;
}

// Copies every file below from into to, keeping its relative path. It stops at the first failure
// and returns false, leaving the target partly filled, and since QFile::copy does not overwrite, a
// file already at the target also counts as a failure.
bool copyFolder(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(source));
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

// One run of the program: exitCode stays -1 when it timed out or did not end normally, so neither
// the 0 nor the 1 the tests expect can pass then.
struct Check {
    int exitCode = -1;
    QString out;
};

} // namespace

class tst_WinCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void listArrives();
    void refusedLoginSaysWhy();
    void cleanup();

private:
    Check runCheck(const QString& location);

    QTemporaryDir m_copy;
    // The school's state folder in Wine form; refusedLoginSaysWhy drops an empty
    // "ssh-refuse-logins" file there and expects the SSH login to fail.
    QString m_state;
    QString m_password;
};

void tst_WinCheck::initTestCase()
{
    // qEnvironmentVariableIntValue gives 0 for a missing or non-numeric value, so a run outside
    // the script fails the check below instead of trying port 0.
    const quint16 sshPort = quint16(qEnvironmentVariableIntValue("WPP_SCHOOL_SSH_PORT"));
    m_password = qEnvironmentVariable("WPP_SCHOOL_PASSWORD");
    m_state = windowsPath(qEnvironmentVariable("WPP_SCHOOL_STATE"));
    const QString hostKey = qEnvironmentVariable("WPP_SCHOOL_HOST_KEY");
    QVERIFY2(sshPort != 0 && !m_password.isEmpty() && !hostKey.isEmpty(),
             "run through run-with-school.sh");

    // The program with its DLLs, and a settings.ini beside it: a portable copy.
    QVERIFY(m_copy.isValid());
    QVERIFY(copyFolder(qEnvironmentVariable("WPP_BINARY_DIR") + QStringLiteral("/src/app"),
                       m_copy.path()));
    QVERIFY(QFile::exists(m_copy.filePath(QStringLiteral("werkplekpoort.exe"))));
    WriteIniValue(m_copy.filePath(QStringLiteral("settings.ini")), QStringLiteral("General"),
                  QStringLiteral("Tunnel"), QStringLiteral("40000"));

    // A saved location with its password in the old scrambled form, and the school's key as
    // the program keeps a trusted one.
    QVERIFY(QDir(m_copy.path()).mkpath(QStringLiteral("MyPlaces")));
    const QString location = m_copy.filePath(QStringLiteral("MyPlaces/School.ini"));
    WriteIniValue(location, QStringLiteral("General"), QStringLiteral("ServerPort"),
                  QString::number(sshPort));
    WriteIniValue(location, QStringLiteral("Servers"), QStringLiteral("S1"),
                  QStringLiteral("127.0.0.1"));
    WriteIniValue(location, QStringLiteral("pws"), QStringLiteral("P1"),
                  EncryptPassword(m_password, 3).value());
    QFile knownHosts(m_copy.filePath(QStringLiteral("known_hosts")));
    QVERIFY(knownHosts.open(QIODevice::WriteOnly));
    knownHosts.write(QStringLiteral("[127.0.0.1]:%1 %2\n").arg(sshPort).arg(hostKey).toUtf8());
}

void tst_WinCheck::cleanup()
{
    // Runs after each test function, so a refuse marker left by one test cannot make a later login
    // fail; removing a missing file just returns false.
    QFile::remove(QDir(m_state).filePath(QStringLiteral("ssh-refuse-logins")));
}

Check tst_WinCheck::runCheck(const QString& location)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("WERKPLEKPOORT_HOME")); // the copy's own folder holds the data
    process.setProcessEnvironment(env);
    process.start(m_copy.filePath(QStringLiteral("werkplekpoort.exe")),
                  {QStringLiteral("--check"), location});
    Check result;
    // Waits at most three minutes; on timeout the result keeps exit code -1 and empty output, and
    // the QProcess is killed as it is destroyed.
    if (!process.waitForFinished(180000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    return result;
}

void tst_WinCheck::listArrives()
{
    // The lowercase name is passed while the file is School.ini, so this passes only if the
    // program finds the location regardless of case; the output quotes the name as given.
    const Check check = runCheck(QStringLiteral("school"));
    qInfo().noquote() << check.out;
    QVERIFY2(check.exitCode == 0, qPrintable(check.out));
    for (const char* line : {"Controle van locatie \"school\"", "SSH: Serversleutel bekend",
                             "SSH: Aangemeld als rdpuser", "Verzoek /rdp/test.php: HTTP 200",
                             "Verzoek /rdp/wppclist.php: HTTP 200",
                             "Werkstation: lokaal01 (staat aan, niemand aangemeld)",
                             "Gelukt: 4 werkstations ontvangen."})
        QVERIFY2(check.out.contains(QString::fromUtf8(line)), qPrintable(check.out));
    // The password must not leak into the output in plain text.
    QVERIFY(!check.out.contains(m_password));
}

void tst_WinCheck::refusedLoginSaysWhy()
{
    QFile refuse(QDir(m_state).filePath(QStringLiteral("ssh-refuse-logins")));
    QVERIFY(refuse.open(QIODevice::WriteOnly));
    refuse.close();
    const Check check = runCheck(QStringLiteral("School"));
    qInfo().noquote() << check.out;
    QVERIFY2(check.exitCode == 1, qPrintable(check.out));
    const QStringList lines = check.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    // The failure must be on the last non-empty line; trimmed() also drops the "\r" that Windows
    // line ends leave after splitting on '\n'.
    const QString last = lines.last().trimmed();
    QVERIFY2(last.contains(QStringLiteral("Mislukt: SSH-server 127.0.0.1")) &&
                 last.contains(QStringLiteral("aanmelding")),
             qPrintable(check.out));
    QVERIFY(!check.out.contains(m_password));
}

QTEST_GUILESS_MAIN(tst_WinCheck)
#include "tst_wincheck.moc"
