/*
 * End-to-end tests of the update dialog dlgVersionCheck against a local VendorServer over HTTPS,
 * with fake message boxes, clock and file opener whose records the tests read back. runStart
 * drives most tests: it starts the check, polls every 20 ms until the dialog is visible, runs the
 * test's action once, then waits for checkFinished and returns whether the offer was shown and
 * which UpdateResult came back. initTestCase points TMPDIR at a private temporary folder and
 * publishes the payload files; init empties that folder before each test, so tempFiles() exposes
 * anything a check leaves behind. Each dialog gets the public key of m_vendor as signingKey before
 * Start, and descriptors are signed with the same key.
 */
#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "fakexdgopen.h"
#include "platform/desktop.h"
#include "shell/shell.h"
#include "testsigner.h"
#include "update/dlgversioncheck.h"
#include "vendorserver.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <functional>

class tst_dlgVersionCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void offer_data();
    void offer();
    void message();
    void noVendorEndsAtOnce();
    void serverNeverAnswers();
    void untrustedVendorOffersNothing();
    void refusedPortEndsAtOnce();
    void laterInstalleren();
    void installArchive_data();
    void installArchive();
    void install_data();
    void install();
    void descriptorSize_data();
    void descriptorSize();
    void cancelDuringDownload();
    void closeDuringHangingDownload();
    void endingDuringHangingRequest();
    void endingDuringHangingDownload();

private:
    // Defaults describe a check that never reported: not shown, not finished, result GoOn.
    struct Run {
        bool shown = false;    // the dialog was offered
        bool finished = false; // the check reported its result
        UpdateResult result = UpdateResult::GoOn;
    };
    /// Runs the check to its result; while the dialog is shown, action runs once.
    Run runStart(dlgVersionCheck& dialog, const std::function<void()>& action);
    // Overwrites the single descriptor the dialog reads, so each test sets its own before starting
    // a dialog.
    void putDescriptor(const QByteArray& body);
    /// The files in the temporary folder, which the update check alone uses here.
    QStringList tempFiles() const;
    /// The server's request log holds this line ("closed <path>" once the client left).
    bool serverSaw(const QString& line) const;

    FakeMessageBoxes m_boxes;
    FakeClock m_clock;
    // m_boxes and m_clock are declared before m_shell, so they are already built when passed to
    // it.
    Shell m_shell{m_boxes, m_clock};
    std::unique_ptr<Desktop> m_desktop = createDesktop();
    // Built in initTestCase, after TMPDIR is set, so its readiness can be verified there.
    std::unique_ptr<VendorServer> m_server;
    // Recreated in init, so opened() lists only files opened during the current test.
    std::unique_ptr<FakeXdgOpen> m_xdgOpen;
    // One key pair for the whole run; the dialog trusts its public key and the tests sign updates
    // with it.
    TestSigner m_vendor;
    // Starts with the ZIP local-file-header signature, followed by filler bytes; its size is
    // checked against the progress bar.
    QByteArray m_payload;
    /// A temporary folder of its own: other test programs beside it make "tst…" files too.
    QTemporaryDir m_temp;
};

namespace
{

// The warning text of a failed download; tests compare it verbatim, including the CR LF.
const QString kFailed =
    QStringLiteral("Het downloaden van de update is mislukt.\r\nProbeert u het alstublieft "
                   "nogmaals op een later tijdstip.");

} // namespace

void tst_dlgVersionCheck::initTestCase()
{
    QVERIFY(m_temp.isValid());
    // Must be set before anything asks for the temporary path; the next line checks that
    // QDir::tempPath follows it.
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    QCOMPARE(QDir::tempPath(), m_temp.path());
    m_server = std::make_unique<VendorServer>();
    QVERIFY(m_server->isReady());
    QVERIFY(m_vendor.isValid());
    // 4 header bytes plus 400 KiB of 'z': 409604 bytes in all.
    m_payload = "PK\x03\x04" + QByteArray(400 * 1024, 'z');
    // The same bytes under three names, so the extension alone decides the .ex_ and .ZIP cases.
    m_server->put(QStringLiteral("files/wp.zip"), m_payload);
    m_server->put(QStringLiteral("files/wp.ex_"), m_payload);
    m_server->put(QStringLiteral("files/wp.ZIP"), m_payload);
    // The payload without its 4 signature bytes, so it is no ZIP archive despite its name.
    m_server->put(QStringLiteral("files/text.zip"), m_payload.mid(4));
}

void tst_dlgVersionCheck::init()
{
    // Each test starts from an empty folder: a file left behind fails only its own test.
    for (const QString& name : tempFiles())
        QFile::remove(m_temp.filePath(name));
    m_boxes.boxes.clear();
    m_xdgOpen.reset();
    // A fresh fake, so opened() starts empty.
    m_xdgOpen = std::make_unique<FakeXdgOpen>();
}

tst_dlgVersionCheck::Run tst_dlgVersionCheck::runStart(dlgVersionCheck& dialog,
                                                       const std::function<void()>& action)
{
    Run run;
    QTimer watch;
    watch.setInterval(20);
    // The dialog is the connection's context, and the run.shown guard makes the action run on the
    // first visible tick only, even if the action itself spins the event loop.
    connect(&watch, &QTimer::timeout, &dialog, [&] {
        if (dialog.isVisible() && !run.shown) {
            run.shown = true;
            action();
        }
    });
    watch.start();
    QSignalSpy finished(&dialog, &dlgVersionCheck::checkFinished);
    dialog.Start();
    // Start can emit checkFinished before returning (for example when no check is made), so the
    // spy is checked before waiting.
    if (finished.isEmpty())
        finished.wait(60000);
    // Exactly one emission counts as finished; none or two leave finished false.
    run.finished = finished.count() == 1;
    if (run.finished)
        run.result = finished.at(0).at(0).value<UpdateResult>();
    return run;
}

void tst_dlgVersionCheck::putDescriptor(const QByteArray& body)
{
    m_server->put(QStringLiteral("docs/Downloads/wp_update"), body);
}

void tst_dlgVersionCheck::offer_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("offered");
    // This link is never fetched here: the action only closes the offer.
    const QByteArray link = "link=https://127.0.0.1/files/wp.zip\r\n";
    const QString normal;
    QTest::newRow("2.8 is this version") << ("versie=2.8\r\n" + link) << normal << false;
    QTest::newRow("2.08 is this version too") << ("versie=2.08\r\n" + link) << normal << false;
    QTest::newRow("2.7 is older") << ("versie=2.7\r\n" + link) << normal << false;
    QTest::newRow("2.10 is newer, as a number") << ("versie=2.10\r\n" + link) << normal << true;
    QTest::newRow("space after =: not a version") << ("versie= 2.9\n" + link) << normal << false;
    QTest::newRow("no link") << QByteArray("versie=2.9\n") << normal << false;
    QTest::newRow("key without =") << ("versie=2.9\n" + link + "melding\n") << normal << false;
    // The path prefix sets the server's answer status; even with valid keys, that answer offers
    // nothing.
    QTest::newRow("404 with valid keys")
        << ("versie=2.9\n" + link) << QStringLiteral("/status/404") << false;
    QTest::newRow("500 with valid keys")
        << ("versie=2.9\n" + link) << QStringLiteral("/status/500") << false;
}

void tst_dlgVersionCheck::offer()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, path);
    QFETCH(bool, offered);
    putDescriptor(body);
    // An empty path uses the base itself; otherwise the prefix goes before the descriptor path.
    dlgVersionCheck dialog(m_shell, *m_desktop, m_server->base() + path);
    dialog.signingKey = m_vendor.publicKey();
    const Run run = runStart(dialog, [&] { dialog.btnClose->click(); });
    QCOMPARE(run.shown, offered);
    QVERIFY(run.finished);
    // A descriptor was received even for rows that offer nothing, unlike the early exits in
    // noVendorEndsAtOnce.
    QCOMPARE(dialog.updateCheckReceived, true);
    QCOMPARE(run.result, UpdateResult::GoOn);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(m_boxes.boxes.size(), 0);
    QCOMPARE(tempFiles(), QStringList());
}

// Runs twice: without a melding key the dialog shows its default text. Either way the download
// button must hold focus once the window is active.
void tst_dlgVersionCheck::message()
{
    for (const bool withMessage : {false, true}) {
        putDescriptor(QByteArray("versie=2.9\nlink=https://127.0.0.1/files/wp.zip\n") +
                      (withMessage ? "melding=Versie 2.9: sneller verbinden.\n" : ""));
        dlgVersionCheck dialog(m_shell, *m_desktop, m_server->base());
        dialog.signingKey = m_vendor.publicKey();
        QString text;
        QWidget* focus = nullptr;
        QVERIFY(runStart(dialog, [&] {
                    text = dialog.txtUpdateMessage->toPlainText();
                    dialog.activateWindow();
                    // Gives the activation time to settle before focus is read.
                    QTest::qWait(50);
                    focus = dialog.focusWidget();
                    dialog.btnClose->click();
                }).shown);
        QCOMPARE(text,
                 withMessage
                     ? QStringLiteral("Versie 2.9: sneller verbinden.")
                     : QStringLiteral("Er is een nieuwe versie van de werkplekpoort beschikbaar."));
        QCOMPARE(focus, dialog.btnDownload);
    }
}

// An empty base, a plain http base and an empty signing key each end the check without a request:
// the server's log does not grow, nothing is shown and no version is kept.
void tst_dlgVersionCheck::noVendorEndsAtOnce()
{
    struct Case {
        QString base;
        QByteArray key;
    };
    const QList<Case> cases = {
        {QString(), m_vendor.publicKey()},
        {QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()), m_vendor.publicKey()},
        {m_server->base(), QByteArray()}, // a build without the vendor's key checks nothing
    };
    for (const Case& c : cases) {
        putDescriptor("versie=2.9\nlink=https://127.0.0.1/files/wp.zip\n");
        const qsizetype asked = m_server->requests().size();
        dlgVersionCheck dialog(m_shell, *m_desktop, c.base);
        dialog.signingKey = c.key;
        const Run run = runStart(dialog, [&] { dialog.btnClose->click(); });
        QVERIFY(!run.shown);
        QVERIFY(run.finished);
        QCOMPARE(run.result, UpdateResult::GoOn);
        QCOMPARE(dialog.updateCheckReceived, false);
        QCOMPARE(dialog.strUpdateVersion, QString());
        // The request count taken before the dialog was built must be unchanged.
        QCOMPARE(m_server->requests().size(), asked);
    }
}

void tst_dlgVersionCheck::serverNeverAnswers()
{
    dlgVersionCheck dialog(m_shell, *m_desktop, m_server->url(QStringLiteral("/hang")));
    dialog.signingKey = m_vendor.publicKey();
    // With a 1 s limit, ending between 0.9 s and 10 s shows that the limit, not a hang, ended the
    // check.
    dialog.requestTimeoutMs = 1000;
    QElapsedTimer elapsed;
    elapsed.start();
    const Run run = runStart(dialog, [] {});
    QVERIFY(!run.shown);
    QVERIFY(run.finished);
    QVERIFY(elapsed.elapsed() >= 900);
    QVERIFY(elapsed.elapsed() < 10000);
    QCOMPARE(dialog.updateCheckReceived, false);
    QCOMPARE(run.result, UpdateResult::GoOn);
}

void tst_dlgVersionCheck::untrustedVendorOffersNothing()
{
    // A server whose certificate the client does not trust: its descriptor is never used, so no
    // version is kept and nothing is shown.
    VendorServer untrusted(VendorServer::Certificate::Untrusted);
    QVERIFY(untrusted.isReady());
    untrusted.put(QStringLiteral("docs/Downloads/wp_update"),
                  "versie=2.9\nlink=https://127.0.0.1/files/wp.zip\n");
    dlgVersionCheck dialog(m_shell, *m_desktop, untrusted.base());
    dialog.signingKey = m_vendor.publicKey();
    const Run run = runStart(dialog, [&] { dialog.btnClose->click(); });
    QVERIFY(!run.shown);
    QVERIFY(run.finished);
    QCOMPARE(dialog.strUpdateVersion, QString());
}

void tst_dlgVersionCheck::refusedPortEndsAtOnce()
{
    QTcpServer closed;
    // Listening and closing again leaves a localhost port with nothing behind it.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const int port = closed.serverPort();
    closed.close();
    dlgVersionCheck dialog(m_shell, *m_desktop, QStringLiteral("https://127.0.0.1:%1").arg(port));
    dialog.signingKey = m_vendor.publicKey();
    // The limit is 60 s, so ending within 10 s must come from the refused connection itself.
    dialog.requestTimeoutMs = 60000;
    QElapsedTimer elapsed;
    elapsed.start();
    const Run run = runStart(dialog, [] {});
    QVERIFY(!run.shown);
    QVERIFY(run.finished);
    QVERIFY2(elapsed.elapsed() < 10000, "a refused connection ends the check before its limit");
    QCOMPARE(dialog.updateCheckReceived, false);
}

void tst_dlgVersionCheck::laterInstalleren()
{
    // The link points to the real payload, but closing the offer must download nothing and open
    // nothing.
    putDescriptor("versie=2.9\nlink=" + m_server->url(QStringLiteral("/files/wp.zip")).toUtf8());
    dlgVersionCheck dialog(m_shell, *m_desktop, m_server->base());
    dialog.signingKey = m_vendor.publicKey();
    const Run run = runStart(dialog, [&] { dialog.btnClose->click(); });
    QVERIFY(run.shown);
    QVERIFY(run.finished);
    QCOMPARE(run.result, UpdateResult::GoOn);
    // The download button is disabled once the offer is closed.
    QVERIFY(!dialog.btnDownload->isEnabled());
    QCOMPARE(m_boxes.boxes.size(), 0);
    QVERIFY(m_xdgOpen->opened().isEmpty());
}

void tst_dlgVersionCheck::installArchive_data()
{
    QTest::addColumn<QByteArray>("check");
    QTest::newRow("signed") << QByteArray();
    // The checksum is given in upper-case hex, so the comparison must ignore case.
    QTest::newRow("signed, with checksum")
        << "sha256=" +
               QCryptographicHash::hash(m_payload, QCryptographicHash::Sha256).toHex().toUpper();
}

void tst_dlgVersionCheck::installArchive()
{
    QFETCH(QByteArray, check);
    // The signature covers "2.9", a newline and the payload's SHA-256; the slow prefix spreads the
    // transfer so progress is reported in steps.
    putDescriptor(
        "versie=2.9\nlink=" + m_server->url(QStringLiteral("/slow/20/files/wp.zip")).toUtf8() +
        "\nsignature=" + m_vendor.signUpdate(QStringLiteral("2.9"), m_payload) + "\n" + check +
        "\n");
    dlgVersionCheck dialog(m_shell, *m_desktop, m_server->base());
    dialog.signingKey = m_vendor.publicKey();
    QList<int> values;
    const Run run = runStart(dialog, [&] {
        // Connected before the click, so the first progress value is recorded too.
        connect(dialog.DownloadProgress, &QProgressBar::valueChanged, this,
                [&](int value) { values.append(value); });
        dialog.btnDownload->click();
    });
    QVERIFY(run.shown);
    QVERIFY(run.finished);

    QCOMPARE(m_boxes.boxes.size(), 0);
    // A verified download ends the program's run: the result is EndProgram and the saved file is
    // opened once.
    QCOMPARE(run.result, UpdateResult::EndProgram);
    QVERIFY(!dialog.isVisible());
    QVERIFY2(values.size() > 2, "the progress bar moves during the download");
    // Maximum and final value both equal the payload's 409604 bytes.
    QCOMPARE(dialog.DownloadProgress->maximum(), int(m_payload.size()));
    QCOMPARE(dialog.DownloadProgress->value(), int(m_payload.size()));

    const QStringList opened = m_xdgOpen->opened();
    QCOMPARE(opened.size(), 1);
    const QString saved = opened.first();
    QVERIFY2(saved.endsWith(QStringLiteral(".tmp.zip")), qPrintable(saved));
    QVERIFY(QFileInfo(saved).fileName().startsWith(QStringLiteral("tst")));
    // The opened file stays for the file browser; nothing else is left behind.
    QCOMPARE(tempFiles(), QStringList{QFileInfo(saved).fileName()});
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), m_payload);
    // The saved file must not be readable by group or others.
    QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // Removed here so the next test's init finds nothing left over.
    file.remove();
}

// Every row must end in one failure box with nothing opened and nothing left. fetched tells
// whether the link was requested, separating checks made before the transfer (scheme, host) from
// those made after it.
void tst_dlgVersionCheck::install_data()
{
    QTest::addColumn<QString>("versie");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("fetched"); // the link is asked of the server
    const QString sum = QString::fromLatin1(
        QCryptographicHash::hash(m_payload, QCryptographicHash::Sha256).toHex());
    const QString base = m_server->base();
    const QString zip = base + QStringLiteral("/files/wp.zip");
    const QString v29 = QStringLiteral("2.9");
    const QString good = QString::fromLatin1(m_vendor.signUpdate(v29, m_payload));
    // 256 MiB: large enough not to limit the payload.
    const qint64 normal = qint64(256) * 1024 * 1024;
    QTest::newRow(".ex_ saved as .exe, cannot run here")
        << v29 << (base + QStringLiteral("/files/wp.ex_")) << sum << good << normal << true;
    QTest::newRow("wrong-case extension")
        << v29 << (base + QStringLiteral("/files/wp.ZIP")) << QString() << good << normal << true;
    // Sixty-four zeros: a well-formed checksum that matches nothing.
    QTest::newRow("checksum mismatch") << v29 << zip << QString(64, u'0') << good << normal << true;
    QTest::newRow("not a zip archive")
        << v29 << (base + QStringLiteral("/files/text.zip")) << QString()
        << QString::fromLatin1(m_vendor.signUpdate(v29, m_payload.mid(4))) << normal << true;
    QTest::newRow("unsigned") << v29 << zip << sum << QString() << normal << true;
    QByteArray flipped = QByteArray::fromBase64(good.toLatin1());
    // Flipping the lowest bit of the first signature byte must be enough to fail the check.
    flipped[0] = char(flipped.at(0) ^ 1);
    QTest::newRow("signature wrong")
        << v29 << zip << sum << QString::fromLatin1(flipped.toBase64()) << normal << true;
    QTest::newRow("signature of another file")
        << v29 << zip << sum << QString::fromLatin1(m_vendor.signUpdate(v29, m_payload.mid(4)))
        << normal << true;
    QTest::newRow("signed with another key")
        << v29 << zip << sum << QString::fromLatin1(TestSigner().signUpdate(v29, m_payload))
        << normal << true;
    // A signature over the file alone does not count: the version line must be signed too.
    QTest::newRow("signed over the file's bytes alone")
        << v29 << zip << sum << QString::fromLatin1(m_vendor.sign(m_payload)) << normal << true;
    // The signature covers the version, so a valid 2.9 signature cannot serve for 2.10.
    QTest::newRow("old signed file offered again as a newer version")
        << QStringLiteral("2.10") << zip << sum << good << normal << true;
    QTest::newRow("http:// link")
        << v29 << QStringLiteral("http://127.0.0.1:%1/files/http.zip").arg(m_server->port())
        << QString() << good << normal << false;
    QTest::newRow("foreign host")
        << v29 << QStringLiteral("https://localhost:%1/files/foreign.zip").arg(m_server->port())
        << QString() << good << normal << false;
    QTest::newRow("no such host") << v29
                                  << QStringLiteral("https://werkplekpoort-test.invalid/wp.zip")
                                  << QString() << good << normal << false;
    QTest::newRow("download fails (404)")
        << v29 << (base + QStringLiteral("/files/gone.zip")) << QString() << good << normal << true;
    // A limit one byte below the payload size.
    QTest::newRow("announced larger than the limit")
        << v29 << zip << QString() << good << qint64(m_payload.size() - 1) << true;
    QTest::newRow("larger than the limit, length not announced")
        << v29 << (base + QStringLiteral("/nolength/files/wp.zip")) << QString() << good
        << qint64(m_payload.size() - 1) << true;
}

void tst_dlgVersionCheck::install()
{
    QFETCH(QString, versie);
    QFETCH(QString, link);
    QFETCH(QString, sha256);
    QFETCH(QString, signature);
    QFETCH(qint64, limit);
    QFETCH(bool, fetched);
    putDescriptor("versie=" + versie.toUtf8() + "\nlink=" + link.toUtf8() +
                  (sha256.isEmpty() ? QByteArray() : "\nsha256=" + sha256.toUtf8()) +
                  (signature.isEmpty() ? QByteArray() : "\nsignature=" + signature.toUtf8()) +
                  "\n");

    const qsizetype asked = m_server->requests().size();
    dlgVersionCheck dialog(m_shell, *m_desktop, m_server->base());
    dialog.signingKey = m_vendor.publicKey();
    dialog.downloadLimit = limit;
    // Debug mode adds extra boxes, which are split from the failure box by title below; it is
    // reset because m_shell is shared by all tests.
    m_shell.debugmode = true;
    const Run run = runStart(dialog, [&] { dialog.btnDownload->click(); });
    m_shell.debugmode = false;
    QVERIFY(run.shown);
    QVERIFY(run.finished);

    QCOMPARE(run.result, UpdateResult::GoOn);
    QVERIFY(!dialog.isVisible());
    QList<FakeMessageBoxes::Box> failures;
    QStringList debugLines;
    for (const auto& box : m_boxes.boxes) {
        if (box.title == QStringLiteral("Werkplekpoort update download"))
            failures.append(box);
        else
            debugLines.append(box.text);
    }
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.at(0).text, kFailed);
    QCOMPARE(failures.at(0).icon, BoxIcon::Warning);
    // For the .ex_ row, the debug lines show the file was saved with a .tmp.exe name, and the last
    // debug line reports the exe update.
    if (link.endsWith(QStringLiteral(".ex_"))) {
        QVERIFY(debugLines.join(u'|').contains(QStringLiteral(".tmp.exe|")));
        QVERIFY(debugLines.last().endsWith(QStringLiteral(": Update from exe file.")));
    }
    QVERIFY(m_xdgOpen->opened().isEmpty());
    QCOMPARE(tempFiles(), QStringList());
    const QString path = QUrl(link).path();
    // Only requests made during this test are searched for the link's path.
    QCOMPARE(m_server->requests().mid(asked).contains(path), fetched);
}

// The descriptor limit is 64 KiB (65536 bytes); one byte more is refused whether or not the length
// is announced.
void tst_dlgVersionCheck::descriptorSize_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("refused");
    const int limit = 64 * 1024;
    QTest::newRow("64 KiB") << QString() << limit << false;
    QTest::newRow("one byte more") << QString() << limit + 1 << true;
    QTest::newRow("one byte more, length not announced")
        << QStringLiteral("/nolength") << limit + 1 << true;
    QTest::newRow("2 MiB, length not announced")
        << QStringLiteral("/nolength") << 2 * 1024 * 1024 << true;
}

void tst_dlgVersionCheck::descriptorSize()
{
    QFETCH(QString, prefix);
    QFETCH(int, size);
    QFETCH(bool, refused);
    QByteArray body = "versie=2.9\nlink=https://127.0.0.1/files/wp.zip\nmelding=";
    // The melding is padded with 'x' so that the body, including its final newline, is exactly
    // size bytes.
    body += QByteArray(size - body.size() - 1, 'x') + '\n';
    QCOMPARE(body.size(), size);
    putDescriptor(body);
    dlgVersionCheck dialog(m_shell, *m_desktop, m_server->base() + prefix);
    dialog.signingKey = m_vendor.publicKey();
    const Run run = runStart(dialog, [&] { dialog.btnClose->click(); });
    QVERIFY(run.finished);
    QCOMPARE(run.result, UpdateResult::GoOn);
    QCOMPARE(run.shown, !refused);
    QVERIFY(!dialog.isVisible());
    // A refused descriptor shows the download failure box and keeps no version.
    if (refused) {
        QCOMPARE(m_boxes.boxes.size(), 1);
        QCOMPARE(m_boxes.boxes.at(0).text, kFailed);
        QCOMPARE(m_boxes.boxes.at(0).title, QStringLiteral("Werkplekpoort update download"));
        QCOMPARE(dialog.strUpdateVersion, QString());
    } else {
        QCOMPARE(m_boxes.boxes.size(), 0);
    }
    QCOMPARE(tempFiles(), QStringList());
}

void tst_dlgVersionCheck::cancelDuringDownload()
{
    putDescriptor("versie=2.9\nlink=" +
                  m_server->url(QStringLiteral("/slow/100/files/wp.zip")).toUtf8() + "\n");
    dlgVersionCheck dialog(m_shell, *m_desktop, m_server->base());
    dialog.signingKey = m_vendor.publicKey();
    const Run run = runStart(dialog, [&] {
        connect(dialog.DownloadProgress, &QProgressBar::valueChanged, &dialog, [&](int value) {
            // Escape is pressed on the first progress value above 0, while data is still arriving.
            if (value > 0)
                QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        dialog.btnDownload->click();
    });
    QVERIFY(run.shown);
    QVERIFY(run.finished);
    QCOMPARE(run.result, UpdateResult::GoOn);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(m_boxes.boxes.size(), 0);
    QVERIFY(m_xdgOpen->opened().isEmpty());
    QCOMPARE(tempFiles(), QStringList());
}

QStringList tst_dlgVersionCheck::tempFiles() const
{
    // Hidden files are listed too, so dot-files left behind are caught.
    return QDir(m_temp.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

bool tst_dlgVersionCheck::serverSaw(const QString& line) const
{
    // The server logs each request path and, once the client has gone, "closed " plus that path.
    return m_server->requests().contains(line);
}

void tst_dlgVersionCheck::closeDuringHangingDownload()
{
    const QString path = QStringLiteral("/hang/files/wp.zip");
    putDescriptor("versie=2.9\nlink=" + m_server->url(path).toUtf8() + "\n");
    dlgVersionCheck dialog(m_shell, *m_desktop, m_server->base());
    dialog.signingKey = m_vendor.publicKey();
    QSignalSpy finished(&dialog, &dlgVersionCheck::checkFinished);
    dialog.Start();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isVisible(), 10000);
    dialog.btnDownload->click();
    // Waits until the server has the request, so the close meets a transfer in progress.
    QTRY_VERIFY_WITH_TIMEOUT(serverSaw(path), 10000);

    dialog.close(); // the close box
    QVERIFY(!dialog.isVisible());
    // Closing must report GoOn within 3 s, without waiting for the hanging transfer.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 3000);
    QCOMPARE(finished.at(0).at(0).value<UpdateResult>(), UpdateResult::GoOn);
    // The client must drop the connection, not leave it open.
    QTRY_VERIFY_WITH_TIMEOUT(serverSaw(QStringLiteral("closed ") + path), 3000);
    QCOMPARE(m_boxes.boxes.size(), 0);
    QCOMPARE(tempFiles(), QStringList());
}

void tst_dlgVersionCheck::endingDuringHangingRequest()
{
    // The base carries the hang prefix, so the descriptor request itself never gets an answer.
    auto dialog = std::make_unique<dlgVersionCheck>(m_shell, *m_desktop,
                                                    m_server->url(QStringLiteral("/hang")));
    dialog->signingKey = m_vendor.publicKey();
    dialog->requestTimeoutMs = 60000;
    const QString path = QStringLiteral("/hang/docs/Downloads/wp_update");
    dialog->Start();
    QTRY_VERIFY_WITH_TIMEOUT(serverSaw(path), 10000);

    // Destroying the dialog while the request hangs must close the connection within 3 s and show
    // no box.
    dialog.reset(); // the program ends: its objects go
    QTRY_VERIFY_WITH_TIMEOUT(serverSaw(QStringLiteral("closed ") + path), 3000);
    QCOMPARE(m_boxes.boxes.size(), 0);
}

void tst_dlgVersionCheck::endingDuringHangingDownload()
{
    const QString path = QStringLiteral("/hang/files/ending.zip");
    putDescriptor("versie=2.9\nlink=" + m_server->url(path).toUtf8() + "\n");
    auto dialog = std::make_unique<dlgVersionCheck>(m_shell, *m_desktop, m_server->base());
    dialog->signingKey = m_vendor.publicKey();
    dialog->Start();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 10000);
    dialog->btnDownload->click();
    QTRY_VERIFY_WITH_TIMEOUT(serverSaw(path), 10000);

    // Destroying the dialog mid-download must close the connection and leave no partial file.
    dialog.reset(); // the program ends: its objects go
    QTRY_VERIFY_WITH_TIMEOUT(serverSaw(QStringLiteral("closed ") + path), 3000);
    QCOMPARE(m_boxes.boxes.size(), 0);
    QCOMPARE(tempFiles(), QStringList());
}

QTEST_MAIN(tst_dlgVersionCheck)
#include "tst_dlgversioncheck.moc"
