/*
 * Qt Test cases for the shell's message boxes. Debug lines appear only when debug mode and the
 * show flag are both set, and they carry a regional timestamp taken from a frozen fake clock;
 * notices and problems each get their own title and icon. The fake boxes only record what would be
 * shown. A second group drives real boxes and checks what they recorded as seen: plain-text
 * display, the default button under Enter, and a question that outlives the debug box beneath it.
 * Tests that change the default locale leave it set to Dutch.
 */
#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "fifowatch.h"
#include "realboxes.h"
#include "shell/shell.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <optional>

class tst_Shell : public QObject
{
    Q_OBJECT
private slots:
    // Only the last row, with debug mode on and the flag set, expects a box; the other three
    // combinations must show nothing.
    void debugMessageOnlyInDebugModeWithShowFlag_data()
    {
        QTest::addColumn<bool>("debugmode");
        QTest::addColumn<bool>("show");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no -d, flag set") << false << true << false;
        QTest::newRow("no -d, flag clear") << false << false << false;
        QTest::newRow("-d, flag clear") << true << false << false;
        QTest::newRow("-d, flag set") << true << true << true;
    }
    void debugMessageOnlyInDebugModeWithShowFlag()
    {
        QFETCH(bool, debugmode);
        QFETCH(bool, show);
        FakeMessageBoxes boxes;
        FakeClock clock;
        // The clock is frozen at a set moment, so the timestamp prefix of the box text is known in
        // advance and the whole text can be compared exactly.
        clock.freeze();
        clock.setTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
        Shell shell(boxes, clock);
        shell.debugmode = debugmode;
        // The timestamp follows the default locale, so it is set before the call; Dutch gives
        // day-month-year with two-digit fields and a 24-hour time such as 05:06:07.
        QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
        shell.DebugMessage(QStringLiteral("hallo"), show);
        // This compares whether any box appeared with the row's "shown" column; the detailed
        // checks below run only when one did.
        QTEST(!boxes.boxes.isEmpty(), "shown");
        if (!boxes.boxes.isEmpty()) {
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes[0].title, QStringLiteral("Zelvo Werkplekpoort"));
            QCOMPARE(boxes.boxes[0].icon, BoxIcon::None);
            QCOMPARE(boxes.boxes[0].text, QStringLiteral("04-03-2026 05:06:07: hallo"));
        }
    }

    // Each row pairs a locale with the expected line for the moment 17:06:07. Dutch and German
    // give a 24-hour time, while US English gives "5:06:07 PM" and a two-digit year; no row shows
    // a time zone.
    void debugLineHasRegionalDateAndTimeWithoutZone_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("line");
        QTest::newRow("nl_NL") << QLocale(QLocale::Dutch, QLocale::Netherlands)
                               << "04-03-2026 17:06:07: hallo";
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates)
                               << "3/4/26 5:06:07 PM: hallo";
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany)
                               << "04.03.26 17:06:07: hallo";
    }
    void debugLineHasRegionalDateAndTimeWithoutZone()
    {
        QFETCH(QLocale, locale);
        FakeMessageBoxes boxes;
        FakeClock clock;
        clock.freeze();
        clock.setTime(QDateTime(QDate(2026, 3, 4), QTime(17, 6, 7)));
        Shell shell(boxes, clock);
        shell.debugmode = true;
        // The locale is changed only around the call, then set back to Dutch so that later tests
        // see the same default whatever this row used.
        QLocale::setDefault(locale);
        shell.DebugMessage(QStringLiteral("hallo"), true);
        QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
        QCOMPARE(boxes.boxes.size(), 1);
        // Newer locale data puts a narrow no-break space before "PM".
        QTEST(QString(boxes.boxes[0].text).replace(QChar(0x202F), u' '), "line");
    }

    void noticeAndProblemShowTheirBox_data()
    {
        QTest::addColumn<bool>("problem");
        QTest::newRow("notice") << false;
        QTest::newRow("problem") << true;
    }
    void noticeAndProblemShowTheirBox()
    {
        QFETCH(bool, problem);
        FakeMessageBoxes boxes;
        FakeClock clock;
        Shell shell(boxes, clock);
        // A problem must get a warning icon and a notice an information icon, both under the plain
        // title without the debug box's prefix.
        if (problem)
            shell.ShowProblem(QStringLiteral("fout"));
        else
            shell.ShowNotice(QStringLiteral("let op"));
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Werkplekpoort"));
        QCOMPARE(boxes.boxes[0].icon, problem ? BoxIcon::Warning : BoxIcon::Information);
    }

    // Whatever the text holds, the real box shows it as typed: no markup, no pictures read
    // from files or pipes.
    void boxShowsItsTextAsTyped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("heading and local link")
            << "<h1>Groot</h1><a href=\"file:///etc/passwd\">Handleiding</a>";
        QTest::newRow("picture from a pipe") << "<b>Let op</b><img src=\"%1\">";
        QTest::newRow("plain text") << "Let op: onderhoud om 17:00 & later < 18:00";
    }
    // A row holding %1 has it replaced by the pipe's path, so the image tag points at a FIFO; had
    // the box tried to load the picture, the pipe would report a reader.
    void boxShowsItsTextAsTyped()
    {
        QFETCH(QString, text);
        FifoWatch pipe;
        QVERIFY(pipe.isReady());
        if (text.contains(QLatin1String("%1")))
            text = text.arg(pipe.path());
        RealBoxes boxes;
        // The real box must return Ok, be found, use Qt::PlainText and hold the text exactly as
        // passed, markup characters included.
        QCOMPARE(boxes.show(text, QStringLiteral("Werkplekpoort"), BoxIcon::Information),
                 BoxAnswer::Ok);
        QCOMPARE(boxes.seen.size(), 1);
        QVERIFY(boxes.seen[0].found);
        QCOMPARE(boxes.seen[0].format, Qt::PlainText);
        QCOMPARE(boxes.seen[0].text, text);
        QCOMPARE(pipe.readers(), 0);
    }

    // Enter takes the default button: "Nee" where the question asks for trust.
    void enterGivesTheDefaultAnswer_data()
    {
        // With plain YesNo, Enter gives Yes; with YesNoDefaultNo it gives No; with Ok alone it
        // gives Ok.
        QTest::addColumn<BoxButtons>("buttons");
        QTest::addColumn<BoxAnswer>("answer");
        QTest::newRow("yes/no") << BoxButtons::YesNo << BoxAnswer::Yes;
        QTest::newRow("yes/no, default no") << BoxButtons::YesNoDefaultNo << BoxAnswer::No;
        QTest::newRow("ok") << BoxButtons::Ok << BoxAnswer::Ok;
    }
    void enterGivesTheDefaultAnswer()
    {
        QFETCH(BoxButtons, buttons);
        RealBoxes boxes;
        QTEST(boxes.show(QStringLiteral("Vertrouwen?"), QStringLiteral("Werkplekpoort"),
                         BoxIcon::Question, buttons),
              "answer");
        QCOMPARE(boxes.seen.size(), 1);
        QVERIFY(boxes.seen[0].found);
    }

    // A question that opens while a debug box is the active window lives on however that
    // box is closed: its answer still comes, and the window below stays.
    void questionOverADebugBoxOutlivesIt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Enter") << "enter";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("close box") << "close";
    }
    void questionOverADebugBoxOutlivesIt()
    {
        QFETCH(QString, how);
        // The real implementation is used through the MessageBoxes interface; road is the context
        // object for both callbacks, which store the answers in told and asked.
        const std::unique_ptr<MessageBoxes> boxes = createMessageBoxes();
        QWidget monitor;
        // The monitor stands for the window below both boxes, and it must still be visible at the
        // end.
        monitor.show();
        QVERIFY(QTest::qWaitForWindowActive(&monitor));
        QObject road;
        std::optional<BoxAnswer> told;
        std::optional<BoxAnswer> asked;
        boxes->open({QStringLiteral("Ontvangen IP-adres: 127.0.0.51"), Shell::title(),
                     BoxIcon::None, BoxButtons::Ok, QString()},
                    &road, [&told](BoxAnswer answer) { told = answer; });
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeWindow()));
        // A QPointer turns null once the widget is deleted, which is how the later check sees that
        // the debug box was destroyed.
        const QPointer<QWidget> debugBox = QApplication::activeWindow();
        boxes->ask(QStringLiteral("Vertrouwt u dit werkstation?"), QStringLiteral("Werkplekpoort"),
                   BoxButtons::YesNoDefaultNo, &road,
                   [&asked](BoxAnswer answer) { asked = answer; });
        // The question has taken over only when the active window is no longer the debug box.
        QTRY_VERIFY(QApplication::activeWindow() != debugBox);
        const QPointer<QMessageBox> question =
            qobject_cast<QMessageBox*>(QApplication::activeWindow());
        QVERIFY(question);

        // Keys go to the debug box, not the question, so only the debug box may react to them.
        if (how == QLatin1String("enter"))
            QTest::keyClick(debugBox, Qt::Key_Return);
        else if (how == QLatin1String("esc"))
            QTest::keyClick(debugBox, Qt::Key_Escape);
        else
            debugBox->close();
        QTRY_VERIFY(!debugBox); // closed and deleted
        // The debug box's callback must report Ok even after Esc or a plain close, while the
        // question stays open and unanswered.
        QVERIFY(told == BoxAnswer::Ok);
        QVERIFY(question);
        QVERIFY(question->isVisible());
        QVERIFY(!asked);

        // The answer arrives through the callback afterwards, so it is waited for with QTRY.
        question->button(QMessageBox::Yes)->click();
        QTRY_VERIFY(asked == BoxAnswer::Yes);
        QVERIFY(monitor.isVisible());
    }
};

// QTEST_MAIN creates a QApplication, which the real widget boxes need.
QTEST_MAIN(tst_Shell)
#include "tst_shell.moc"
