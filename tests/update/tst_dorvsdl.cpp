/*
 * Tests the downloader DorvsDL against the local VendorServer, recording its five signals with the
 * QSignalSpy set in Events. download() starts a transfer and waits up to 60 s for DorvDLDone or
 * DorvDLCrash, returning false at once when StartTheDownLoad refuses. The cases cover progress
 * reports, the cause and text of each failure, size limits, a full disk produced through
 * RLIMIT_FSIZE, an untrusted certificate, cancelling with KillDorv, refusals before a transfer
 * starts and destruction mid-transfer. Every failed or cancelled transfer must leave no file at
 * its target.
 */
#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "shell/shell.h"
#include "update/dorvsdl.h"
#include "vendorserver.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

// Lets DownloadCause be a test data column and be read back from the crash spy's QVariant.
Q_DECLARE_METATYPE(DownloadCause)

class tst_DorvsDL : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void causeTexts_data();
    void causeTexts();
    void downloadWithProgress();
    void unknownLengthGivesNoProgress();
    void failures_data();
    void failures();
    void diskFull_data();
    void diskFull();
    void untrustedServer();
    void cancelDuringTransfer();
    void killWithoutTransfer();
    void refusedBeforeStart_data();
    void refusedBeforeStart();
    void secondStartWhileBusy();
    void endingDuringHangingTransfer();

private:
    // Every target lies in the test's own temporary folder.
    QString target(const QString& name) const { return m_dir.filePath(name); }

    FakeMessageBoxes m_boxes;
    FakeClock m_clock;
    Shell m_shell{m_boxes, m_clock};
    QTemporaryDir m_dir;
    std::unique_ptr<VendorServer> m_server;
    QByteArray m_payload;
};

namespace
{

// The spies attach in the constructor, so an Events must exist before the transfer starts.
struct Events {
    explicit Events(DorvsDL& dl)
        : start(&dl, &DorvsDL::DorvDLStart), done(&dl, &DorvsDL::DorvDLDone),
          crash(&dl, &DorvsDL::DorvDLCrash), cancelled(&dl, &DorvsDL::DorvDLCancelled),
          progress(&dl, &DorvsDL::DorvDLProg)
    {
    }
    QSignalSpy start, done, crash, cancelled, progress;
};

/// Starts the transfer and waits for its end; true when it ended with DorvDLDone. False at
/// once when the transfer was refused.
bool download(DorvsDL& dl, const QString& address, const QString& file)
{
    QSignalSpy done(&dl, &DorvsDL::DorvDLDone);
    QSignalSpy crash(&dl, &DorvsDL::DorvDLCrash);
    if (!dl.StartTheDownLoad(address, file))
        return false;
    // qWaitFor returns false on timeout; success needs exactly one DorvDLDone and no DorvDLCrash.
    return QTest::qWaitFor([&] { return done.count() + crash.count() > 0; }, 60000) &&
           done.count() == 1 && crash.count() == 0;
}

int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    // The server is destroyed on return, so the port it held is closed by the time the caller uses
    // it.
    return server.serverPort();
}

} // namespace

void tst_DorvsDL::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_server = std::make_unique<VendorServer>();
    QVERIFY(m_server->isReady());
    m_payload.resize(600 * 1024);
    // Byte i holds i*7 % 251, a pattern with a 251-byte period; a lost or repeated chunk of any
    // power-of-two size changes the content.
    for (qsizetype i = 0; i < m_payload.size(); ++i)
        m_payload[i] = char(i * 7 % 251);
    m_server->put(QStringLiteral("update.zip"), m_payload);
}

void tst_DorvsDL::causeTexts_data()
{
    QTest::addColumn<DownloadCause>("cause");
    QTest::addColumn<QString>("text");
    // Only this text lacks a full stop; Aborted and None both give "Unknown.".
    QTest::newRow("cannot connect, no full stop")
        << DownloadCause::CannotConnect << "Cannot Connect";
    QTest::newRow("resource not found") << DownloadCause::ResourceNotFound << "Resource Not Found.";
    QTest::newRow("file not found") << DownloadCause::FileNotFound << "File Not Found.";
    QTest::newRow("data not available") << DownloadCause::DataNotAvailable << "Data Not Available.";
    QTest::newRow("download failure") << DownloadCause::DownloadFailure << "Download Failure.";
    QTest::newRow("authentication")
        << DownloadCause::AuthenticationFailure << "Authentication Failure.";
    QTest::newRow("timeout") << DownloadCause::ConnectionTimeout << "Connection Timeout.";
    QTest::newRow("security") << DownloadCause::SecurityProblem << "Security Problem.";
    QTest::newRow("redirect") << DownloadCause::RedirectFailed << "Redirect Failed.";
    QTest::newRow("aborted") << DownloadCause::Aborted << "Unknown.";
    QTest::newRow("none") << DownloadCause::None << "Unknown.";
}

void tst_DorvsDL::causeTexts()
{
    QFETCH(DownloadCause, cause);
    QTEST(BindErrorText(cause), "text");
}

void tst_DorvsDL::downloadWithProgress()
{
    DorvsDL dl(m_shell);
    Events events(dl);
    const QString file = target(QStringLiteral("progress.zip"));
    // The slow prefix spreads the 614400 bytes out, so several progress reports arrive.
    QVERIFY(download(dl, m_server->url(QStringLiteral("/slow/30/update.zip")), file));

    QCOMPARE(events.start.count(), 1);
    QCOMPARE(events.done.count(), 1);
    QCOMPARE(events.crash.count(), 0);
    QVERIFY2(events.progress.count() > 2, "progress arrives while the file comes in");
    qint32 previous = -1;
    // Each report carries bytes so far and the total: the bytes never decrease, the total is
    // always the payload size, and the last report is the whole file.
    for (const auto& progress : events.progress) {
        const qint32 bytes = progress.at(0).toInt();
        QVERIFY(bytes >= previous);
        QCOMPARE(progress.at(1).toInt(), qint32(m_payload.size()));
        previous = bytes;
    }
    QCOMPARE(previous, qint32(m_payload.size()));

    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), m_payload);
    // The saved file must be neither readable nor writable by group or others.
    QCOMPARE(saved.permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
}

void tst_DorvsDL::unknownLengthGivesNoProgress()
{
    DorvsDL dl(m_shell);
    Events events(dl);
    const QString file = target(QStringLiteral("nolength.zip"));
    QVERIFY(download(dl, m_server->url(QStringLiteral("/nolength/update.zip")), file));
    // While the total is unknown nothing is reported; the end may report the whole file.
    for (const auto& progress : events.progress) {
        // Any report that does come must carry the full size in both fields.
        QCOMPARE(progress.at(0).toInt(), qint32(m_payload.size()));
        QCOMPARE(progress.at(1).toInt(), qint32(m_payload.size()));
    }
    QCOMPARE(events.done.count(), 1);
    QCOMPARE(QFileInfo(file).size(), m_payload.size());
}

void tst_DorvsDL::failures_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<DownloadCause>("cause");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("limit");

    const QString base = m_server->base();
    // 614399 bytes: one below the payload.
    const qint64 below = m_payload.size() - 1;
    const qint64 normal = qint64(256) * 1024 * 1024;
    QTest::newRow("announced larger than the limit")
        << (base + QStringLiteral("/update.zip")) << DownloadCause::DownloadFailure
        << "Download Failure." << below;
    QTest::newRow("larger than the limit, length not announced")
        << (base + QStringLiteral("/nolength/update.zip")) << DownloadCause::DownloadFailure
        << "Download Failure." << below;
    QTest::newRow("refused port")
        << QStringLiteral("https://127.0.0.1:%1/update.zip").arg(closedPort())
        << DownloadCause::CannotConnect << "Cannot Connect" << normal;
    QTest::newRow("no such host") << QStringLiteral("https://werkplekpoort-test.invalid/u.zip")
                                  << DownloadCause::ResourceNotFound << "Resource Not Found."
                                  << normal;
    QTest::newRow("server never answers")
        << (base + QStringLiteral("/hang/update.zip")) << DownloadCause::ConnectionTimeout
        << "Connection Timeout." << normal;
    QTest::newRow("404") << (base + QStringLiteral("/missing.zip")) << DownloadCause::FileNotFound
                         << "File Not Found." << normal;
    QTest::newRow("410") << (base + QStringLiteral("/status/410/update.zip"))
                         << DownloadCause::FileNotFound << "File Not Found." << normal;
    QTest::newRow("401") << (base + QStringLiteral("/status/401/update.zip"))
                         << DownloadCause::AuthenticationFailure << "Authentication Failure."
                         << normal;
    QTest::newRow("403") << (base + QStringLiteral("/status/403/update.zip"))
                         << DownloadCause::DownloadFailure << "Download Failure." << normal;
    QTest::newRow("500") << (base + QStringLiteral("/status/500/update.zip"))
                         << DownloadCause::DownloadFailure << "Download Failure." << normal;
    QTest::newRow("redirect to http://")
        << (base + QStringLiteral("/redirect-http/update.zip")) << DownloadCause::RedirectFailed
        << "Redirect Failed." << normal;
}

void tst_DorvsDL::failures()
{
    QFETCH(QString, address);
    QFETCH(DownloadCause, cause);
    QFETCH(QString, text);
    QFETCH(qint64, limit);
    DorvsDL dl(m_shell);
    // A 1 s receive limit keeps the row with the never-answering server short.
    dl.receiveTimeoutMs = 1000;
    dl.maxBytes = limit;
    Events events(dl);
    const QString file = target(QStringLiteral("failed.zip"));
    QVERIFY(!download(dl, address, file));

    QCOMPARE(events.start.count(), 1);
    QCOMPARE(events.done.count(), 0);
    QCOMPARE(events.crash.count(), 1);
    QCOMPARE(events.crash.at(0).at(0).value<DownloadCause>(), cause);
    QCOMPARE(events.crash.at(0).at(1).toString(), text);
    // The third crash argument is false for failures; cancelling gives true.
    QCOMPARE(events.crash.at(0).at(2).toBool(), false);
    QVERIFY2(!QFile::exists(file), "a failed download leaves no file");
}

void tst_DorvsDL::diskFull_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("limit");
    // A small file stays in the write buffer until the end: only its last write fails.
    QTest::newRow("the last buffered write") << QStringLiteral("/small.zip") << qint64(1000);
    // Here the 100 KiB limit is passed while data is still arriving.
    QTest::newRow("a write during the transfer")
        << QStringLiteral("/slow/5/update.zip") << qint64(100 * 1024);
}

void tst_DorvsDL::diskFull()
{
    QFETCH(QString, path);
    QFETCH(qint64, limit);
    m_server->put(QStringLiteral("small.zip"), m_payload.left(4000));
    DorvsDL dl(m_shell);
    Events events(dl);
    const QString file = target(QStringLiteral("full.zip"));

    // The file-size limit stands for a full disk; past it, writes fail with EFBIG.
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit cut = before;
    cut.rlim_cur = rlim_t(limit);
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the process;
    // this must be set before the limit is lowered.
    std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &cut), 0);
    // Restores the limit and the signal even when a QCOMPARE returns early.
    const auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, SIG_DFL);
    });
    const bool arrived = download(dl, m_server->url(path), file);
    ::setrlimit(RLIMIT_FSIZE, &before);

    QVERIFY2(!arrived, "a file that could not be written whole is no download");
    QCOMPARE(events.done.count(), 0);
    QCOMPARE(events.crash.count(), 1);
    QCOMPARE(events.crash.at(0).at(0).value<DownloadCause>(), DownloadCause::DownloadFailure);
    QCOMPARE(events.crash.at(0).at(1).toString(), QStringLiteral("Download Failure."));
    QCOMPARE(events.crash.at(0).at(2).toBool(), false);
    QVERIFY2(!QFile::exists(file), "a failed download leaves no file");
}

void tst_DorvsDL::untrustedServer()
{
    VendorServer untrusted(VendorServer::Certificate::Untrusted);
    QVERIFY(untrusted.isReady());
    untrusted.put(QStringLiteral("update.zip"), m_payload);
    DorvsDL dl(m_shell);
    Events events(dl);
    const QString file = target(QStringLiteral("untrusted.zip"));
    // The certificate is not trusted, so the transfer fails with SecurityProblem and no file.
    QVERIFY(!download(dl, untrusted.url(QStringLiteral("/update.zip")), file));
    QCOMPARE(events.crash.count(), 1);
    QCOMPARE(events.crash.at(0).at(0).value<DownloadCause>(), DownloadCause::SecurityProblem);
    QCOMPARE(events.crash.at(0).at(1).toString(), QStringLiteral("Security Problem."));
    QVERIFY(!QFile::exists(file));
}

void tst_DorvsDL::cancelDuringTransfer()
{
    DorvsDL dl(m_shell);
    Events events(dl);
    // KillDorv on the first progress report cancels a running transfer.
    connect(&dl, &DorvsDL::DorvDLProg, &dl, [&dl] { dl.KillDorv(); });
    const QString file = target(QStringLiteral("cancelled.zip"));
    QVERIFY(!download(dl, m_server->url(QStringLiteral("/slow/50/update.zip")), file));

    QCOMPARE(events.cancelled.count(), 1);
    QCOMPARE(events.done.count(), 0);
    QCOMPARE(events.crash.count(), 1);
    QCOMPARE(events.crash.at(0).at(0).value<DownloadCause>(), DownloadCause::Aborted);
    QCOMPARE(events.crash.at(0).at(1).toString(), QStringLiteral("Unknown."));
    // A cancel emits DorvDLCancelled and also DorvDLCrash with Aborted, "Unknown." and the flag
    // true.
    QCOMPARE(events.crash.at(0).at(2).toBool(), true);
    QVERIFY(!QFile::exists(file));
}

void tst_DorvsDL::killWithoutTransfer()
{
    DorvsDL dl(m_shell);
    Events events(dl);
    // Killing while idle still emits DorvDLCancelled, but no crash.
    dl.KillDorv();
    QCOMPARE(events.cancelled.count(), 1);
    QCOMPARE(events.crash.count(), 0);
    // With no transfer run, DeleteDorvCache returns 0.
    QCOMPARE(dl.DeleteDorvCache(m_server->url(QStringLiteral("/update.zip"))), 0);
    // Still idle: the next transfer runs.
    QVERIFY(download(dl, m_server->url(QStringLiteral("/update.zip")),
                     target(QStringLiteral("afterkill.zip"))));
    QCOMPARE(events.done.count(), 1);
}

// An http address, a bare file name and an existing target are each refused before any signal; an
// existing file keeps its contents.
void tst_DorvsDL::refusedBeforeStart_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("fileExists");
    QTest::newRow("http:// address")
        << QStringLiteral("http://127.0.0.1:%1/update.zip").arg(m_server->port()) << false;
    QTest::newRow("not an address") << QStringLiteral("update.zip") << false;
    QTest::newRow("file already there") << m_server->url(QStringLiteral("/update.zip")) << true;
}

void tst_DorvsDL::refusedBeforeStart()
{
    QFETCH(QString, address);
    QFETCH(bool, fileExists);
    // The data tag is part of the name, so each row has its own file.
    const QString file = target(QStringLiteral("refused-%1.zip").arg(QTest::currentDataTag()));
    if (fileExists) {
        QFile existing(file);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep");
    }
    DorvsDL dl(m_shell);
    Events events(dl);
    QVERIFY(!dl.StartTheDownLoad(address, file));
    QCOMPARE(events.start.count() + events.crash.count() + events.done.count(), 0);
    QCOMPARE(QFile::exists(file), fileExists);
    if (fileExists) {
        QFile existing(file);
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("keep"));
    }
}

void tst_DorvsDL::secondStartWhileBusy()
{
    DorvsDL dl(m_shell);
    bool secondResult = true;
    connect(&dl, &DorvsDL::DorvDLStart, &dl, [&] {
        // A second start asked for from the DorvDLStart slot, while the first transfer is busy,
        // must be refused.
        secondResult = dl.StartTheDownLoad(m_server->url(QStringLiteral("/update.zip")),
                                           target(QStringLiteral("second.zip")));
    });
    QVERIFY(download(dl, m_server->url(QStringLiteral("/update.zip")),
                     target(QStringLiteral("first.zip"))));
    QVERIFY(!secondResult);
    // The refused start creates no file; the first transfer still completes.
    QVERIFY(!QFile::exists(target(QStringLiteral("second.zip"))));
}

void tst_DorvsDL::endingDuringHangingTransfer()
{
    const QString path = QStringLiteral("/hang/ending.zip");
    auto dl = std::make_unique<DorvsDL>(m_shell);
    Events events(*dl);
    const QString file = target(QStringLiteral("ending.zip"));
    QVERIFY(dl->StartTheDownLoad(m_server->url(path), file));
    // The target file exists as soon as the start succeeds.
    QVERIFY(QFile::exists(file));
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requests().contains(path), 10000);

    // Destroying the downloader mid-transfer must close the connection, emit neither done nor
    // crash, and remove the partial file.
    dl.reset(); // the program ends: the owner's objects go
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requests().contains(QStringLiteral("closed ") + path), 3000);
    QCOMPARE(events.crash.count() + events.done.count(), 0);
    QVERIFY(!QFile::exists(file));
}

QTEST_GUILESS_MAIN(tst_DorvsDL)
#include "tst_dorvsdl.moc"
