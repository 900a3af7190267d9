// The report of the connect road ("Verslag") and `--check`, against the test school.

#include "programrun.h"
#include "settings/encryption.h"
#include "shell/shell.h"
#include "ssh/sshtunnel.h"
#include "tunnel/portstate.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

namespace
{

/// True when the report's lines hold the steps in this order (each as part of a line; one
/// line may hold steps that follow each other).
bool holdsInOrder(const QStringList& lines, const QStringList& steps, QString* missing)
{
    qsizetype at = 0;
    for (const QString& step : steps) {
        while (at < lines.size() && !lines.at(at).contains(step))
            ++at;
        // Running off the end means the step is in no line at or after the previous step's line.
        // The step is written through `missing`, so callers must pass a non-null pointer whenever
        // a step can fail.
        if (at == lines.size()) {
            *missing = step;
            return false;
        }
    }
    // An empty step list holds in any report, even an empty one.
    return true;
}

/// A port on loopback where nothing listens.
quint16 silentPort()
{
    // Listening on port 0 lets the system pick a free loopback port. That port is returned while
    // probe is destroyed, so nothing in this process listens there afterwards. The result is 0
    // when listen fails.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// exitCode stays -1 when the process did not finish within the wait or did not exit normally, so
// any comparison with 0, 1 or 2 fails in those cases.
struct CheckResult {
    int exitCode = -1;
    QString out;
    QString err;
    // Empty pieces are dropped, so a trailing newline leaves no empty entry and last() is the last
    // printed line.
    QStringList lines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

/// Runs `werkplekpoort --check` with dataFolder as its data folder and no keyring.
CheckResult runCheck(const QString& dataFolder, const QStringList& arguments)
{
    QProcess process;
    // The rest of the caller's environment is kept as it is; only the data folder and the session
    // bus address are overridden for the child.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WERKPLEKPOORT_HOME"), dataFolder);
    // Pointing the session bus at a path that does not exist keeps the check from reaching a
    // keyring over it.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent"));
    process.setProcessEnvironment(env);
    // WPP_BINARY_DIR gives the build folder the executable path is built from; the given arguments
    // follow "--check".
    process.start(qEnvironmentVariable("WPP_BINARY_DIR") + QStringLiteral("/src/app/werkplekpoort"),
                  QStringList{QStringLiteral("--check")} + arguments);
    CheckResult result;
    // The wait is two minutes. On timeout the result keeps exitCode -1 and empty out and err.
    if (!process.waitForFinished(120000))
        return result;
    // A crash reports -1 rather than the exit code QProcess holds for it.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Both streams are read only after the process ended and are decoded in the local 8-bit
    // encoding.
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

/// A saved location whose password is in the location file itself (the old scrambled form).
void writeLocation(const QString& dataFolder, const QString& name, int sshPort,
                   const QString& password)
{
    // The file is MyPlaces/<name>.ini in the data folder, holding [General] ServerPort, [Servers]
    // S1 and [pws] P1.
    const QString file = dataFolder + QStringLiteral("/MyPlaces/") + name + QStringLiteral(".ini");
    // mkpath also creates missing parents and succeeds when the folder already exists.
    QDir().mkpath(dataFolder + QStringLiteral("/MyPlaces"));
    WriteIniValue(file, QStringLiteral("General"), QStringLiteral("ServerPort"),
                  QString::number(sshPort));
    WriteIniValue(file, QStringLiteral("Servers"), QStringLiteral("S1"),
                  QStringLiteral("127.0.0.1"));
    // An empty password leaves P1 empty instead of passing it through EncryptPassword.
    WriteIniValue(file, QStringLiteral("pws"), QStringLiteral("P1"),
                  password.isEmpty() ? QString() : EncryptPassword(password, 3).value());
}

} // namespace

// One test school serves every test function: it is started in initTestCase and reset in
// cleanupTestCase. cleanup clears its switches after each function, so a switch set by one test
// does not reach the next.
class tst_Report : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Workstation addresses of its own: it may run beside the other tests of the school.
        SchoolSim::Options options;
        options.firstAddress = 171;
        m_school = std::make_unique<SchoolSim>(options);
        // When the school does not start, initTestCase fails and Qt Test runs none of the test
        // functions, so none of them meets a null m_school.
        QVERIFY2(m_school->isReady(), "the test school did not start");
    }
    void cleanupTestCase() { m_school.reset(); }
    void cleanup()
    {
        // These are the four switches the tests below set. They are cleared even when a test
        // failed before clearing its own, and clearing an unset switch is harmless here.
        for (const char* name : {"test-status", "test-answer", "ssh-refuse-logins", "list-answer"})
            m_school->clearSwitch(QLatin1String(name));
    }

    void goodRoadLogsEveryStep()
    {
        // Each ProgramRun is a fresh program, so this first connect meets the server key as
        // unknown and trusts it.
        ProgramRun run;
        QVERIFY(run.started);
        run.connect(*m_school);
        QVERIFY(run.program.list->isVisible());

        const QStringList lines = run.program.shell.report().lines();
        const QString text = lines.join(QLatin1Char('\n'));
        QString missing;
        // Other lines may sit between the steps. On failure the message shows the missing step
        // followed by the whole report.
        QVERIFY2(
            holdsInOrder(lines,
                         {QStringLiteral("Verbinden met \"School\""),
                          QStringLiteral("Opgeslagen locatie: server 127.0.0.1, SSH-poort %1")
                              .arg(m_school->sshPort()),
                          QStringLiteral("Doorverbinding openen: lokale poort %1 naar localhost:80")
                              .arg(run.program.ports->PHPpoort),
                          QStringLiteral("Doorverbinding luistert"),
                          QStringLiteral("SSH: Verbonden met SSH-server 127.0.0.1"),
                          QStringLiteral("SSH: Serversleutel onbekend: SHA256:"),
                          QStringLiteral("SSH: Serversleutel vertrouwd en bewaard"),
                          QStringLiteral("SSH: Aangemeld als rdpuser"),
                          QStringLiteral("Verzoek /rdp/test.php: HTTP 200 in "),
                          QStringLiteral("Controle van de doorverbinding: in orde"),
                          QStringLiteral("Verzoek /rdp/wppclist.php: HTTP 200 in "),
                          QStringLiteral("Werkstationlijst: 4 regels"), QStringLiteral("Einde")},
                         &missing),
            qPrintable(missing + QStringLiteral(" in:\n") + text));
        // Part of the "Werkstationlijst" line: the list's first line was accepted.
        QVERIFY(text.contains(QStringLiteral("eerste regel: ok")));
        // Each line starts with right-aligned milliseconds, two spaces, then non-space text. For
        // example, "   12 ms  Einde" matches, while a line whose text starts with a space does
        // not.
        static const QRegularExpression stamped(QStringLiteral("^ +\\d+ ms  \\S"));
        for (const QString& line : lines)
            QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
        // The saved password must appear nowhere in the report.
        QVERIFY(!text.contains(m_school->password()));

        // A known key the next time: the verdict names it.
        QTest::mouseClick(run.program.list->cmdTerug, Qt::LeftButton);
        run.connect(QStringLiteral("School"));
        QVERIFY(run.program.shell.report().text().contains(
            QStringLiteral("SSH: Serversleutel bekend: SHA256:")));
    }

    // Another program takes the web port after the socket table was read: the report shows
    // the refused port and the one the forward moved to.
    void takenPortIsLoggedAndPassedBy()
    {
        ProgramRun run;
        QVERIFY(run.started);
        // The port the program read as free is taken before connecting, so opening the web forward
        // on it must fail and the forward must move.
        const quint16 taken = run.program.ports->PHPpoort;
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, taken));
        run.connect(*m_school);
        QVERIFY(run.program.list->isVisible());

        // ListeningPort is where the forward really listens after it moved.
        const quint16 used = run.program.tunnels->WebTunnel().ListeningPort();
        QVERIFY(used != taken);
        const QStringList lines = run.program.shell.report().lines();
        QString missing;
        QVERIFY2(
            holdsInOrder(lines,
                         {QStringLiteral("Doorverbinding openen: lokale poort %1").arg(taken),
                          QStringLiteral("SSH: Fout: Lokale poort %1").arg(taken),
                          QStringLiteral("Doorverbinding luistert op lokale poort %1").arg(used),
                          QStringLiteral("Controle van de doorverbinding: in orde")},
                         &missing),
            qPrintable(missing + QStringLiteral(" in:\n") + lines.join('\n')));
    }

    void failuresLogWhy_data()
    {
        // Each row names the failure to cause and the steps its warning's report must hold in
        // order.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("wrong password")
            << "wrong password"
            << QStringList{QStringLiteral("Doorverbinding luistert"),
                           QStringLiteral("SSH: Serversleutel"),
                           QStringLiteral("SSH: Fout: SSH-server 127.0.0.1"),
                           QStringLiteral("Verzoek /rdp/test.php: mislukt"),
                           QStringLiteral("Controle van de doorverbinding: De server 127.0.0.1 "
                                          "(poort ")};
        QTest::newRow("test script answers 404")
            << "404"
            << QStringList{QStringLiteral("SSH: Aangemeld als rdpuser"),
                           QStringLiteral("Verzoek /rdp/test.php: HTTP 404 in "),
                           QStringLiteral("eerste regel: <h1>Not Found</h1>"),
                           QStringLiteral("Controle van de doorverbinding: Kan wel contact")};
        QTest::newRow("school offline")
            << "offline"
            << QStringList{QStringLiteral("Doorverbinding luistert"),
                           QStringLiteral("SSH: Fout: Geen verbinding met SSH-server 127.0.0.1"),
                           QStringLiteral("Controle van de doorverbinding: Op server 127.0.0.1, "
                                          "poort ")};
    }
    void failuresLogWhy()
    {
        QFETCH(QString, failure);
        QFETCH(QStringList, steps);
        ProgramRun run;
        QVERIFY(run.started);
        // Only the "wrong password" row saves a wrong password; the other rows save the right one,
        // so their failure lies elsewhere.
        QString password = m_school->password();
        if (failure == QLatin1String("wrong password"))
            password = QStringLiteral("verkeerd-wachtwoord");
        if (failure == QLatin1String("404")) {
            // These switches make test.php answer 404 with this body. Its first line is what the
            // report quotes.
            m_school->setSwitch(QStringLiteral("test-status"), "404");
            m_school->setSwitch(QStringLiteral("test-answer"), "<h1>Not Found</h1>\n<p>weg</p>");
        }
        run.saveLocation(QStringLiteral("School"), *m_school, password);
        // The location is moved to a port where nothing listens after it was saved. The password
        // key includes the port, so the password is stored again under the new one; otherwise it
        // would not be found.
        if (failure == QLatin1String("offline")) {
            // The password was saved for the port the location names now.
            const QString port = QString::number(silentPort());
            WriteIniValue(run.program.paths.ProfilesFolder + QStringLiteral("/School.ini"),
                          QStringLiteral("General"), QStringLiteral("ServerPort"), port);
            run.passwords.put(
                PasswordKey(QStringLiteral("School"), QStringLiteral("127.0.0.1"), port), password);
        }
        run.connect(QStringLiteral("School"));

        // The failure's box, and only that one, offers the report; it ends with the box's text.
        const FakeMessageBoxes::Box* failed = nullptr;
        // If several warnings came, the last one is checked.
        for (const auto& box : run.boxes.boxes) {
            if (box.icon == BoxIcon::Warning)
                failed = &box;
        }
        QVERIFY(failed);
        const QStringList lines = failed->report.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QString missing;
        QVERIFY2(holdsInOrder(lines, steps, &missing),
                 qPrintable(missing + QStringLiteral(" in:\n") + failed->report));
        // The report's last line holds "Melding: " followed by the first 20 characters of the
        // first line of the box's text.
        QVERIFY2(
            lines.last().contains(QStringLiteral("Melding: ") + FirstLine(failed->text).left(20)),
            qPrintable(failed->report));
        // No box text or report may hold the password. Boxes other than warnings, such as the host
        // key question, must carry no report at all.
        for (const auto& box : run.boxes.boxes) {
            QVERIFY2(!box.report.contains(password), qPrintable(box.report));
            QVERIFY(!box.text.contains(password));
            if (box.icon != BoxIcon::Warning)
                QCOMPARE(box.report, QString());
        }
        QVERIFY(!run.program.shell.report().text().contains(password));
    }

    // --check beside an open program: an unknown key is not trusted; once the program has
    // trusted it, the list arrives; with logins refused the last line says why.
    void checkExitCodes()
    {
        ProgramRun run;
        QVERIFY(run.started); // holds the instance lock
        const QString data = run.data.path();
        // The location is written in the old scrambled form into the same data folder the open
        // program uses.
        writeLocation(data, QStringLiteral("Check"), m_school->sshPort(), m_school->password());

        // The name is passed in lower case while the file is Check.ini. The steps expect the
        // location found all the same and the given spelling echoed.
        CheckResult unknownKey = runCheck(data, {QStringLiteral("check")});
        // Exit code 1 is a failed check; 2 is kept for usage errors (see checkUsageErrors).
        QCOMPARE(unknownKey.exitCode, 1);
        QString missing;
        QVERIFY2(holdsInOrder(unknownKey.lines(),
                              {QStringLiteral("Controle van locatie \"check\""),
                               QStringLiteral("Opgeslagen locatie: server 127.0.0.1"),
                               QStringLiteral("SSH: Serversleutel onbekend: SHA256:"),
                               QStringLiteral("Serversleutel niet vertrouwd"),
                               QStringLiteral("Mislukt: ")},
                              &missing),
                 qPrintable(missing + QStringLiteral(" in:\n") + unknownKey.out));
        QVERIFY(unknownKey.lines().last().contains(QStringLiteral("niet vertrouwd")));
        // The check stores nothing when the key is not trusted: no known_hosts appears in the data
        // folder.
        QVERIFY(!QFile::exists(data + QStringLiteral("/known_hosts")));

        run.connect(*m_school); // the program trusts the key
        QVERIFY(run.program.list->isVisible());
        // The key the program stored is now known to the check as well.
        CheckResult arrived = runCheck(data, {QStringLiteral("Check")});
        QCOMPARE(arrived.exitCode, 0);
        QVERIFY2(holdsInOrder(arrived.lines(),
                              {QStringLiteral("SSH: Serversleutel bekend"),
                               QStringLiteral("SSH: Aangemeld als rdpuser"),
                               QStringLiteral("Verzoek /rdp/test.php: HTTP 200"),
                               QStringLiteral("Verzoek /rdp/wppclist.php: HTTP 200"),
                               QStringLiteral("Werkstation: lokaal01 (staat aan, niemand "
                                              "aangemeld)"),
                               QStringLiteral("Gelukt: 4 werkstations ontvangen.")},
                              &missing),
                 qPrintable(missing + QStringLiteral(" in:\n") + arrived.out));
        // Its own local port: the program's forward is left alone.
        QVERIFY(!arrived.out.contains(
            QStringLiteral("lokale poort %1 ").arg(run.program.ports->PHPpoort)));
        // The program's own web forward still listens after the check ran.
        QVERIFY(run.program.tunnels->WebTunnel().IsListening());

        // Left set here; cleanup clears it after the test.
        m_school->setSwitch(QStringLiteral("ssh-refuse-logins"));
        CheckResult refused = runCheck(data, {QStringLiteral("Check")});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.lines().last().contains(QStringLiteral("Mislukt: SSH-server 127.0.0.1")) &&
                     refused.lines().last().contains(QStringLiteral("aanmelding")),
                 qPrintable(refused.out));

        // None of the three outputs may hold the password.
        for (const CheckResult* result : {&unknownKey, &arrived, &refused})
            QVERIFY2(!result->out.contains(m_school->password()), qPrintable(result->out));
    }

    // The program and --check run one connect road: the same failure gives the same text,
    // in the program's box and in the check's report.
    void checkAndProgramTellTheSameFailure_data()
    {
        // "list" is what the school's list script answers; "begins" is the start of the message
        // the program shows for it.
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("begins");
        // A list line without the closing "#", against a list that is only "#".
        QTest::newRow("no end mark")
            << QByteArray("m1,PC-A,geen,2\n") << "De ontvangen gegevens bevatten geen informatie";
        QTest::newRow("no workstations") << QByteArray("#") << "Er zijn geen beschikbare";
    }
    void checkAndProgramTellTheSameFailure()
    {
        QFETCH(QByteArray, list);
        QFETCH(QString, begins);
        ProgramRun run;
        QVERIFY(run.started);
        run.connect(*m_school); // trusts the key; the list arrives
        QVERIFY(run.program.list->isVisible());
        // The program is brought back to its main window so the location can be connected again
        // with the changed list.
        run.program.list->hide();
        run.program.main.show();
        m_school->setSwitch(QStringLiteral("list-answer"), list);
        // Cleared so messages() holds only this road's boxes.
        run.boxes.boxes.clear();
        run.connect(QStringLiteral("School"));
        const QStringList told = run.messages();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told[0].startsWith(begins), qPrintable(told[0]));

        const QString data = run.data.path();
        writeLocation(data, QStringLiteral("Check"), m_school->sshPort(), m_school->password());
        const CheckResult check = runCheck(data, {QStringLiteral("Check")});
        // Cleared as soon as the check has run; cleanup clears it too if an assert stops the test
        // first.
        m_school->clearSwitch(QStringLiteral("list-answer"));
        QCOMPARE(check.exitCode, 1);
        QString oneLine = told[0];
        // The box text may span lines; the check prints it on one line, with each run of CR and LF
        // as one space. For example, "A\r\n\r\nB" becomes "A B".
        oneLine.replace(QRegularExpression(QStringLiteral("[\\r\\n]+")), QStringLiteral(" "));
        QVERIFY2(check.out.contains(QStringLiteral("Melding: ") + oneLine), qPrintable(check.out));
        // The final line repeats only the first line of the message after "Mislukt: ".
        QVERIFY2(check.lines().last().contains(QStringLiteral("Mislukt: ") + FirstLine(told[0])),
                 qPrintable(check.out));
    }

    void checkUsageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says");
        // Both a missing and an extra argument give the same usage text.
        QTest::newRow("no location") << QStringList() << "--check verwacht";
        QTest::newRow("two locations") << QStringList{"a", "b"} << "--check verwacht";
        QTest::newRow("unknown location") << QStringList{"Nergens"} << "geen locatie \"Nergens\"";
    }
    void checkUsageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        // A fresh empty data folder, so no location of any name exists there.
        QTemporaryDir data;
        const CheckResult result = runCheck(data.path(), arguments);
        // Every usage error exits with 2, unlike the failed checks, which exit with 1.
        QCOMPARE(result.exitCode, 2);
        // The text may come on either stream, so both are searched together.
        const QString said = result.out + result.err;
        QVERIFY2(said.contains(says), qPrintable(said));
    }

private:
    std::unique_ptr<SchoolSim> m_school;
};

QTEST_MAIN(tst_Report)
#include "tst_report.moc"
