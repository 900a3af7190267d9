/*
 * Tests the helpers that turn a stored size choice, a file path, a local port and security
 * settings into a command line or argument list for the remote desktop clients. They also cover
 * how a client's exit code becomes an end kind and a message, how the last meaningful error line
 * is picked from the client's output, and the certificate store kept per workstation. Each `_data`
 * function fills the columns that its paired test reads with QFETCH or QTEST. The certificate test
 * writes a real file in a temporary folder and opens it again with a second store object to show
 * that entries persist.
 */
#include "takeover/clientexit.h"
#include "takeover/rdpcertificates.h"
#include "takeover/remotedesktop.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

class tst_RemoteDesktop : public QObject
{
    Q_OBJECT
private slots:
    // The rows map a stored size choice to the expected command-line tail and size switches. Only
    // the exact single digits 0 to 4 count: 0 to 3 give a fixed width and height, 4 gives full
    // screen. Empty text, "5", "02", " 2" and text give no size switch at all, so the client keeps
    // its own size.
    void commandLine_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QStringList>("size");
        const QString v = QStringLiteral(" /v:127.0.0.1:40001"); // two spaces with the switch's own
        // Each tail starts with the quote that closes the quoted file path. For row "0" the
        // expected line is mstsc.exe, the quoted path, -w:640 -h:480, a trailing blank, and then v
        // with its own leading blank.
        QTest::newRow("0") << "0"
                           << "\" -w:640 -h:480 " + v << QStringList{"/w:640", "/h:480"};
        QTest::newRow("1") << "1"
                           << "\" -w:800 -h:600 " + v << QStringList{"/w:800", "/h:600"};
        QTest::newRow("2") << "2"
                           << "\" -w:1024 -h:768 " + v << QStringList{"/w:1024", "/h:768"};
        QTest::newRow("3") << "3"
                           << "\" -w:1280 -h:960 " + v << QStringList{"/w:1280", "/h:960"};
        QTest::newRow("4 full screen") << "4"
                                       << "\" /f " + v << QStringList{"/f"};
        QTest::newRow("absent") << ""
                                << "\" " + v << QStringList{};
        QTest::newRow("out of range") << "5"
                                      << "\" " + v << QStringList{};
        QTest::newRow("leading zero") << "02"
                                      << "\" " + v << QStringList{};
        QTest::newRow("leading space") << " 2"
                                       << "\" " + v << QStringList{};
        QTest::newRow("text") << "groot"
                              << "\" " + v << QStringList{};
    }
    // One row is checked three ways: as the single command string, as the bare size list, and as
    // the FreeRDP argument list for both major versions 2 and 3. In the argument list the file
    // comes first, the size switches next and /v right after them, whatever the security settings.
    void commandLine()
    {
        QFETCH(QString, stored);
        QFETCH(QString, tail);
        QFETCH(QStringList, size);
        // The path holds blanks, so the command string must wrap it in quotes, while the argument
        // list must keep it as one element.
        const QString file = QStringLiteral("/opt/Zelvo Werkplekpoort/Zelvo.rdp");
        QCOMPARE(RemoteDesktopCommandLine(file, stored, QStringLiteral("40001")),
                 "mstsc.exe \"" + file + tail);
        QCOMPARE(ClientSizeArguments(stored), size);

        // The client gets the same size, the file whole (spaces and all) and the port.
        for (const int major : {2, 3}) {
            // The brace pair is a fingerprint and an empty user, the same shape security() passes
            // with a user name.
            const QStringList arguments =
                ClientArguments(file, stored, QStringLiteral("40001"), QStringLiteral("lokaal02"),
                                {QStringLiteral("ab:cd"), QString()}, major);
            QCOMPARE(arguments.first(), file);
            QCOMPARE(arguments.mid(1, size.size()), size);
            // With size {"/w:800","/h:600"}, /v sits at index 3. With no size it sits at index 1,
            // right after the file.
            QCOMPARE(arguments.at(1 + size.size()), QStringLiteral("/v:127.0.0.1:40001"));
        }
    }

    // The rows give, per major version, workstation and user, the arguments expected after the
    // first four. Without a user the security is tls; version 3 then also needs empty /u: and /p:.
    // With a user both versions use nla, pass /u: with that name and read the rest from standard
    // input through /from-stdin:force.
    void security_data()
    {
        QTest::addColumn<int>("major");
        QTest::addColumn<QString>("workstation");
        QTest::addColumn<QString>("nlaUser");
        QTest::addColumn<QStringList>("expected");
        // The fingerprint "ab:cd" given to ClientArguments must come back inside this /cert
        // switch, first among the security arguments in every row.
        const QString pin = QStringLiteral("/cert:deny,fingerprint:sha256:ab:cd");
        QTest::newRow("FreeRDP 2, login screen of the workstation")
            << 2 << "lokaal02" << QString() << QStringList{pin, "/title:lokaal02", "/sec:tls"};
        // FreeRDP 3 would ask for a user on a terminal without the empty ones.
        QTest::newRow("FreeRDP 3, login screen of the workstation")
            << 3 << "lokaal02" << QString()
            << QStringList{pin, "/title:lokaal02", "/sec:tls", "/u:", "/p:"};
        QTest::newRow("FreeRDP 2, network level authentication")
            << 2 << "lokaal04"
            << "docent"
            << QStringList{pin, "/title:lokaal04", "/sec:nla", "/u:docent", "/from-stdin:force"};
        QTest::newRow("FreeRDP 3, network level authentication")
            << 3 << "lokaal04"
            << "docent"
            << QStringList{pin, "/title:lokaal04", "/sec:nla", "/u:docent", "/from-stdin:force"};
        // The workstation and user names must come back unchanged inside single list elements,
        // with no quoting or escaping added around blanks, quotes, $ or ;.
        QTest::newRow("name with spaces and a shell's characters")
            << 3 << "lokaal 04; rm $(x) \"'"
            << "d o\"cent"
            << QStringList{pin, "/title:lokaal 04; rm $(x) \"'", "/sec:nla", "/u:d o\"cent",
                           "/from-stdin:force"};
    }
    void security()
    {
        QFETCH(int, major);
        QFETCH(QString, workstation);
        QFETCH(QString, nlaUser);
        QFETCH(QStringList, expected);
        // With stored "1" the size gives /w and /h, so file, /w, /h and /v fill indexes 0 to 3 and
        // mid(4) starts at the /cert switch.
        const QStringList arguments = ClientArguments(
            QStringLiteral("Zelvo.rdp"), QStringLiteral("1"), QStringLiteral("40001"), workstation,
            {QStringLiteral("ab:cd"), nlaUser}, major);
        QCOMPARE(arguments.mid(4), expected);
        // Certificate checks are never switched off, and no password travels in arguments.
        for (const QString& argument : arguments) {
            QVERIFY(!argument.contains(QLatin1String("ignore")));
            // An empty /p:, as in the version 3 tls row, passes; any /p: followed by text fails.
            QVERIFY(!argument.startsWith(QLatin1String("/p:")) || argument == QLatin1String("/p:"));
        }
    }

    // The same size rules as commandLine_data, but as separate list elements for mstsc. A leading
    // zero ("05") again gives no size switch.
    void mstscArguments_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("0") << "0"
                           << QStringList{"C:\\Zelvo Werkplekpoort\\Zelvo.rdp", "-w:640", "-h:480",
                                          "/v:127.0.0.1:40001"};
        QTest::newRow("3") << "3"
                           << QStringList{"C:\\Zelvo Werkplekpoort\\Zelvo.rdp", "-w:1280", "-h:960",
                                          "/v:127.0.0.1:40001"};
        QTest::newRow("4: full screen")
            << "4" << QStringList{"C:\\Zelvo Werkplekpoort\\Zelvo.rdp", "/f", "/v:127.0.0.1:40001"};
        QTest::newRow("absent: the client's choice")
            << "" << QStringList{"C:\\Zelvo Werkplekpoort\\Zelvo.rdp", "/v:127.0.0.1:40001"};
        QTest::newRow("05") << "05"
                            << QStringList{"C:\\Zelvo Werkplekpoort\\Zelvo.rdp",
                                           "/v:127.0.0.1:40001"};
    }
    void mstscArguments()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, expected);
        // The file path travels whole as one argument, blanks and all.
        QCOMPARE(MstscArguments(QStringLiteral("C:\\Zelvo Werkplekpoort\\Zelvo.rdp"), stored,
                                QStringLiteral("40001")),
                 expected);
    }

    void clientNamesPreferFreeRdp3()
    {
        // The list order is the search preference: both FreeRDP 3 program names come before the
        // version 2 name.
        QCOMPARE(ClientProgramNames(), (QStringList{"xfreerdp3", "sdl-freerdp3", "xfreerdp"}));
    }

    // The rows pair a client's version output and program path with the expected major version.
    // When the output names a version, it wins even over a name ending in 3. When the output says
    // none, the file name decides. Row "a folder's name does not count" expects 2: "version 3"
    // alone yields no version, and only the last path part, xfreerdp, is judged, not the folder
    // freerdp3.
    void majorVersion_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("major");
        QTest::newRow("FreeRDP 3")
            << QByteArray("This is FreeRDP version 3.30.0 (n/a)\n") << "/usr/bin/xfreerdp" << 3;
        QTest::newRow("FreeRDP 2")
            << QByteArray("This is FreeRDP version 2.11.7 (2.11.7)\n") << "/usr/bin/xfreerdp3" << 2;
        // FreeRDP 2 wants a display even to tell its version: the name decides.
        QTest::newRow("no display, FreeRDP 2's name")
            << QByteArray("[10:06:48:442] [28906:28906] [ERROR][com.freerdp.client.x11] - failed "
                          "to open display: \n")
            << "/usr/bin/xfreerdp" << 2;
        QTest::newRow("nothing said, FreeRDP 3's X11 name")
            << QByteArray() << "/opt/bin/xfreerdp3" << 3;
        QTest::newRow("nothing said, FreeRDP 3's SDL name") << QByteArray() << "sdl-freerdp3" << 3;
        QTest::newRow("a folder's name does not count")
            << QByteArray("version 3") << "/opt/freerdp3/xfreerdp" << 2;
    }
    void majorVersion()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, program);
        QFETCH(int, major);
        const int told = ClientMajorVersion(output);
        // A zero from the output means no version was found, so the program name decides.
        QCOMPARE(told ? told : ClientMajorVersionByName(program), major);
    }

    // The rows map an exit code and crash flag to an end kind and message. Codes 0, 1, 2 and 11
    // are normal with no message; 132, 134 and 154 share one login text; 133 is security; 143 is
    // certificate; 131, 141 and 147 share one connection text; 128 and 145 fall to Other. Code 11
    // with the crash flag set gives Other, so a crash outweighs the code.
    void exitCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("crashed");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("message");
        const auto row = [](const char* name, int code, bool crashed, ClientEnd end,
                            const QString& message) {
            // The end kind goes in as an int column; exitCodes casts it back to ClientEnd.
            QTest::newRow(name) << code << crashed << int(end) << message;
        };
        row("success", 0, false, ClientEnd::Normal, {});
        row("disconnected by the server", 1, false, ClientEnd::Normal, {});
        row("logged off", 2, false, ClientEnd::Normal, {});
        row("disconnected by the user", 11, false, ClientEnd::Normal, {});
        const QString login = QStringLiteral(
            "De gebruikersnaam of het wachtwoord is niet geaccepteerd door werkstation lokaal01.");
        row("authentication failed", 132, false, ClientEnd::Login, login);
        row("logon failed", 134, false, ClientEnd::Login, login);
        row("wrong password", 154, false, ClientEnd::Login, login);
        row("negotiation failed", 133, false, ClientEnd::Security,
            "Werkstation lokaal01 vraagt een andere beveiliging dan Werkplekpoort aanbiedt.");
        row("certificate refused", 143, false, ClientEnd::Certificate,
            "Werkstation lokaal01 toonde een ander certificaat dan het certificaat dat u "
            "vertrouwt; er is geen verbinding gemaakt.\r\n\r\nMeld dit aan uw ict-er.");
        const QString gone = QStringLiteral("Werkstation lokaal01 geeft geen antwoord meer op de "
                                            "verbinding voor het externe bureaublad.");
        row("FreeRDP 2: connection refused or closed", 147, false, ClientEnd::Connection, gone);
        row("FreeRDP 3: connection refused", 141, false, ClientEnd::Connection, gone);
        row("connection failed", 131, false, ClientEnd::Connection, gone);
        // %1 takes the last error line. exitCodes passes the same line in every row, so only Other
        // messages show it.
        const QString other =
            QStringLiteral("Het externe bureaublad van werkstation lokaal01 is met een fout "
                           "gestopt:\r\n%1");
        row("cancelled: asked on a terminal", 145, false, ClientEnd::Other,
            other.arg("ERRCONNECT_CONNECT_CANCELLED [0x0002000B]"));
        row("bad arguments", 128, false, ClientEnd::Other,
            other.arg("ERRCONNECT_CONNECT_CANCELLED [0x0002000B]"));
        row("signal", 11, true, ClientEnd::Other,
            other.arg("ERRCONNECT_CONNECT_CANCELLED [0x0002000B]"));
    }
    void exitCodes()
    {
        QFETCH(int, code);
        QFETCH(bool, crashed);
        QFETCH(int, end);
        QFETCH(QString, message);
        QCOMPARE(int(ClassifyClientExit(code, crashed)), end);
        const QString lastError = QStringLiteral("ERRCONNECT_CONNECT_CANCELLED [0x0002000B]");
        // The message depends only on the end kind, the workstation name, the code and the error
        // line, so two codes with the same end kind get the same text.
        QCOMPARE(ClientEndMessage(ClientEnd(end), QStringLiteral("lokaal01"), code, lastError),
                 message);
    }

    // The report writes each exit code with its meaning.
    void exitCodeMeanings_data()
    {
        // Each row pairs a code with its meaning text. A code missing from the table, here 200,
        // gets a fallback text rather than an empty one.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("meaning");
        QTest::newRow("success") << 0 << "normaal beëindigd";
        QTest::newRow("logged off") << 2 << "afgemeld op het werkstation";
        QTest::newRow("authentication failed") << 132 << "aanmelding mislukt";
        QTest::newRow("transport failed")
            << 147 << "verbinding met het werkstation mislukt of verbroken";
        QTest::newRow("wrong password") << 154 << "verkeerd wachtwoord";
        QTest::newRow("not in the table") << 200 << "onbekende code";
    }
    void exitCodeMeanings()
    {
        QFETCH(int, code);
        // QTEST compares directly with the "meaning" column, so that column needs no QFETCH.
        QTEST(ClientExitMeaning(code), "meaning");
    }

    void otherEndWithoutErrorLineNamesTheCode()
    {
        // With an empty error line, the Other message ends with the code itself, 200, where %1
        // would be.
        QCOMPARE(ClientEndMessage(ClientEnd::Other, QStringLiteral("lokaal01"), 200, QString()),
                 QStringLiteral("Het externe bureaublad van werkstation lokaal01 is met een fout "
                                "gestopt:\r\nfoutcode 200"));
    }

    // The rows give client output lines and the error text expected from them. In the FreeRDP 3
    // row, the later INFO line is passed over, and the bracketed function name and colon after " -
    // " are dropped. In the FreeRDP 2 row, with no brackets, all text after " - " is kept, and the
    // trailing empty line is ignored. In the password-prompt row, the passphrase ERROR lines lose
    // to the middle line even though one comes after it.
    void lastErrorLine_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("error");
        // As FreeRDP 3.30 wrote them when its certificate check refused.
        QTest::newRow("FreeRDP 3")
            << QStringList{"[10:08:32:577] [1671:0000068c] [ERROR][com.freerdp.crypto] - "
                           "[freerdp_tls_handshake]: certificate not trusted, aborting.",
                           "[10:08:32:577] [1671:0000068c] [ERROR][com.freerdp.core] - "
                           "[transport_default_connect_tls]: ERRCONNECT_TLS_CONNECT_FAILED "
                           "[0x00020008]",
                           "[10:08:32:578] [1671:0000068c] [INFO][com.freerdp.core] - done"}
            << "ERRCONNECT_TLS_CONNECT_FAILED [0x00020008]";
        QTest::newRow("FreeRDP 2")
            << QStringList{"[10:08:33:749] [1674:1682] [ERROR][com.freerdp.core] - "
                           "transport_connect_tls:freerdp_set_last_error_ex "
                           "ERRCONNECT_TLS_CONNECT_FAILED [0x00020008]",
                           ""}
            << "transport_connect_tls:freerdp_set_last_error_ex ERRCONNECT_TLS_CONNECT_FAILED "
               "[0x00020008]";
        // The password prompt on a pipe complains after the real cause.
        QTest::newRow("password prompt's noise")
            << QStringList{"Password: [10:08:55:285] [2271:000008df] [ERROR][com.freerdp.utils."
                           "passphrase] - [set_termianl_nonblock]: tcgetattr() failed",
                           "[10:08:55:489] [2271:000008f4] [ERROR][com.freerdp.core] - "
                           "[freerdp_connect]: freerdp_post_connect failed",
                           "[10:08:55:500] [2271:000008df] [ERROR][com.freerdp.utils.passphrase] "
                           "- [set_termianl_nonblock]: tcsetattr(TCSANOW) failed"}
            << "freerdp_post_connect failed";
        // Blank and whitespace-only lines are skipped, so the first line is the last with text.
        // Its markup is kept as written.
        QTest::newRow("no error line")
            << QStringList{"kan <b>niet</b> verder", "  ", ""} << "kan <b>niet</b> verder";
        QTest::newRow("nothing") << QStringList{} << QString();
        // A 1000-character line comes back cut to its first 300 characters.
        QTest::newRow("a very long line")
            << QStringList{QString(1000, QLatin1Char('x'))} << QString(300, QLatin1Char('x'));
    }
    void lastErrorLine()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, error);
        QCOMPARE(LastClientError(lines), error);
    }

    void rdpFileBesideTheProgram()
    {
        // The file name is joined to the given folder, with one separator between.
        QCOMPARE(getLatestRDPfile(QStringLiteral("/opt/wpp")),
                 QStringLiteral("/opt/wpp/Zelvo.rdp"));
    }

    // The store is keyed by server and workstation. Fingerprints are compared and stored in lower
    // case, and workstation names are matched without regard to case.
    void certificatePerWorkstation()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("rdp_certificates"));
        RdpCertificates store(file);
        ::umask(022); // a common umask, which alone would let others read a new file
        const QString school = QStringLiteral("rdp.school.nl");
        QCOMPARE(store.Check(school, "lokaal02", "aa:01"), RdpCertificates::Verdict::New);
        QVERIFY(store.Remember(school, "lokaal02", "AA:01"));
        QVERIFY(store.Remember(school, "lokaal04", "bb:02"));
        // The mask 0x7077 keeps the owner, group and other bits and drops Qt's user bits, which
        // repeat the owner's. Despite the umask of 022, the file must end up readable and writable
        // by its owner alone.
        QCOMPARE(QFile::permissions(file) & 0x7077, QFile::ReadOwner | QFile::WriteOwner);

        // A second object on the same file finds the entries, so they live in the file, not only
        // in the first object's memory.
        RdpCertificates again(file); // a later take-over, whatever its local port
        QCOMPARE(again.Check(school, "lokaal02", "aa:01"), RdpCertificates::Verdict::Known);
        QCOMPARE(again.Check(school, "LOKAAL02", "AA:01"), RdpCertificates::Verdict::Known);
        QCOMPARE(again.Check(school, "lokaal04", "bb:02"), RdpCertificates::Verdict::Known);
        // Another workstation's certificate is a change, not a new question.
        QCOMPARE(again.Check(school, "lokaal02", "bb:02"), RdpCertificates::Verdict::Changed);
        // A Changed verdict leaves the stored fingerprint as it was, in lower case though Remember
        // got "AA:01".
        QCOMPARE(again.Stored(school, "lokaal02"), QStringLiteral("aa:01"));
        // The same name at another school is another workstation.
        QCOMPARE(again.Check("rdp.andere.nl", "lokaal02", "aa:01"), RdpCertificates::Verdict::New);
        // Remember replaces an existing entry. The first object, made before this write, returns
        // the new value, so Stored does not answer from what it read when it was built.
        QVERIFY(again.Remember(school, "lokaal02", "cc:03"));
        QCOMPARE(store.Stored(school, "lokaal02"), QStringLiteral("cc:03"));
        QCOMPARE(store.Stored(school, "lokaal04"), QStringLiteral("bb:02"));
    }
};

// Nothing here needs widgets, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(tst_RemoteDesktop)
#include "tst_remotedesktop.moc"
