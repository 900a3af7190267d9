#include "../update/fakexdgopen.h"
#include "../update/vendorserver.h"
#include "help/frmhelp.h"
#include "help/helplayout.h"
#include "help/helpwindowowner.h"
#include "platform/desktop.h"

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>

class tst_frmHelp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void viewSize_data();
    void viewSize();
    void resizeWindow_data();
    void resizeWindow();
    void builtInText();
    void doubleClickSelectsAll();
    void fallback_data();
    void fallback();
    void onlinePage();
    void oneWindowForBothButtons();

private:
    std::unique_ptr<Desktop> m_desktop = createDesktop();
    std::unique_ptr<VendorServer> m_server;
};

namespace
{

const QString kPagePath = QStringLiteral("/docs/Online_help/werkplekpoort.html");

} // namespace

void tst_frmHelp::initTestCase()
{
    m_server = std::make_unique<VendorServer>();
    QVERIFY(m_server->isReady());
    m_server->put(kPagePath.mid(1),
                  "<html><head><meta charset=\"utf-8\"></head><body><h1>Online hulp</h1>"
                  "<p>Geïnstalleerd? <a href=\"https://www.example.org/uitleg\">Uitleg</a> "
                  "<a href=\"file:///etc/passwd\">lokaal</a></p></body></html>");
}

void tst_frmHelp::viewSize_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QSize>("views");
    QTest::newRow("9000 x 8000") << QSize(9000, 8000) << QSize(8880, 7552);
    QTest::newRow("design size") << QSize(8775, 7935) << QSize(8655, 7487);
    QTest::newRow("exactly the margins") << QSize(120, 448) << QSize(0, 0);
    QTest::newRow("lower than the margin") << QSize(5000, 300) << QSize(4880, 0);
    QTest::newRow("narrower than the margin") << QSize(60, 5000) << QSize(0, 4552);
    QTest::newRow("nothing") << QSize(0, 0) << QSize(0, 0);
}

void tst_frmHelp::viewSize()
{
    QFETCH(QSize, window);
    QTEST(HelpViewSize(window), "views");
}

void tst_frmHelp::resizeWindow_data()
{
    QTest::addColumn<QSize>("pixels");
    QTest::newRow("600 x 533") << QSize(600, 533);
    QTest::newRow("wide and low") << QSize(900, 40);
    QTest::newRow("tiny") << QSize(5, 5);
}

void tst_frmHelp::resizeWindow()
{
    QFETCH(QSize, pixels);
    frmHelp window(*m_desktop, QUrl());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(pixels);
    QTRY_COMPARE(window.size(), pixels);
    const QSize outer = window.frameGeometry().size();
    const QSize views = HelpViewSize(outer * 15);
    const QRect expected(0, 0, qRound(views.width() / 15.0), qRound(views.height() / 15.0));
    QCOMPARE(window.txtHelp->geometry(), expected);
    QCOMPARE(window.WebBrowser1->geometry(), expected);
}

void tst_frmHelp::builtInText()
{
    const QString text = frmHelp::BuiltInText();
    QVERIFY(text.startsWith(
        QStringLiteral("Wat moet ik doen om vanuit huis mijn pc van school over te nemen?\n")));
    const QStringList lines = text.split(u'\n');
    for (const QString& heading :
         {QStringLiteral("Op school"), QStringLiteral("Voorbereiding:"), QStringLiteral("Thuis"),
          QStringLiteral("Sessie starten:"), QStringLiteral("Stap 1:"), QStringLiteral("Stap 2:"),
          QStringLiteral("Stap 3:"), QStringLiteral("Stap 4:"), QStringLiteral("Stap 5:"),
          QStringLiteral("TIPS")})
        QVERIFY2(lines.contains(heading), qPrintable(heading));
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^- "))).size(), 5);
    QVERIFY(text.contains(QStringLiteral("\n\n\n\nTIPS\n")));
    QString flowing = text;
    flowing.replace(u'\n', u' ');
    for (const QString& phrase :
         {QStringLiteral("‘WEL overnemen’"), QStringLiteral("geïnstalleerd"),
          QStringLiteral("tóch"), QStringLiteral("Beëindig"), QStringLiteral("kopiëren"),
          QStringLiteral("'Opties'"), QStringLiteral("'Opslaan'"),
          QStringLiteral("'Verbinding maken'"), QStringLiteral("'Nee'"), QStringLiteral("'Ja'"),
          QStringLiteral("‘Start/Afmelden’"), QStringLiteral("'Sluiten'"),
          QStringLiteral("'Terug'"), QStringLiteral("‘Deze computer’"),
          QStringLiteral("'Geavanceerd'"),
          QStringLiteral("\"De gebruiker Zelvo\\gebruiker is momenteel op deze computer "
                         "aangemeld.\"")})
        QVERIFY2(flowing.contains(phrase), qPrintable(phrase));
    QVERIFY(text.endsWith(u'\n'));
    for (const QString& line : lines)
        QVERIFY2(line.size() <= 100, qPrintable(line));
}

void tst_frmHelp::doubleClickSelectsAll()
{
    frmHelp window(*m_desktop, QUrl());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseDClick(window.txtHelp->viewport(), Qt::LeftButton, {}, QPoint(30, 30));
    const QTextCursor cursor = window.txtHelp->textCursor();
    QCOMPARE(cursor.selectionStart(), 0);
    QCOMPARE(cursor.selectionEnd(), window.txtHelp->document()->characterCount() - 1);
    QVERIFY(window.txtHelp->isReadOnly());
}

void tst_frmHelp::fallback_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("no vendor") << QString();
    QTest::newRow("http:// page")
        << QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->port()).arg(kPagePath);
    QTest::newRow("404") << m_server->url(QStringLiteral("/docs/Online_help/missing.html"));
    QTest::newRow("500") << m_server->url(QStringLiteral("/status/500") + kPagePath);
    QTest::newRow("no such host") << (QStringLiteral("https://werkplekpoort-test.invalid") +
                                      kPagePath);
}

void tst_frmHelp::fallback()
{
    QFETCH(QString, page);
    frmHelp window(*m_desktop, QUrl(page));
    QSignalSpy failed(&window, &frmHelp::pageFailed);
    window.show();
    QVERIFY(failed.wait(10000));
    QVERIFY(!window.WebBrowser1->isVisible());
    QVERIFY(window.txtHelp->isVisible());
    QCOMPARE(window.txtHelp->toPlainText(), frmHelp::BuiltInText());
}

void tst_frmHelp::onlinePage()
{
    FakeXdgOpen xdgOpen;
    frmHelp window(*m_desktop, QUrl(m_server->url(kPagePath)));
    QSignalSpy shown(&window, &frmHelp::pageShown);
    window.show();
    QVERIFY(shown.wait(10000));
    QVERIFY(window.WebBrowser1->isVisible());
    QVERIFY(window.WebBrowser1->toPlainText().contains(QStringLiteral("Geïnstalleerd?")));

    emit window.WebBrowser1->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    emit window.WebBrowser1->anchorClicked(QUrl(QStringLiteral("https://www.example.org/uitleg")));
    QCOMPARE(xdgOpen.opened(), QStringList{QStringLiteral("https://www.example.org/uitleg")});
}

void tst_frmHelp::oneWindowForBothButtons()
{
    HelpWindowOwner owner(*m_desktop, m_server->base());
    const auto pageRequests = [this] { return m_server->requests().count(kPagePath); };
    const int before = pageRequests();

    owner.Show();
    QPointer<frmHelp> first = owner.window();
    QVERIFY(first);
    QSignalSpy shown(first.data(), &frmHelp::pageShown);
    QVERIFY(shown.wait(10000));
    owner.Show(); // the other Help button
    QTest::qWait(300);
    QCOMPARE(owner.window(), first.data());
    QCOMPARE(pageRequests(), before + 1);

    first->close();
    QTRY_VERIFY(first.isNull());
    QVERIFY(!owner.window());
    owner.Show();
    QVERIFY(owner.window());
    QTRY_COMPARE(pageRequests(), before + 2);
}

QTEST_MAIN(tst_frmHelp)
#include "tst_frmhelp.moc"
