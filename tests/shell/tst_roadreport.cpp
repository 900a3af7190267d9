// The step log of a road, the warnings that offer it, and the real box's copy button.

#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "shell/qtmessageboxes.h"
#include "shell/roadreport.h"
#include "shell/shell.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class tst_RoadReport : public QObject
{
    Q_OBJECT
private slots:
    void linesCountMillisecondsFromTheBeginning()
    {
        FakeClock clock;
        clock.freeze();
        clock.setTick(-50); // the tick counter wraps during the road
        RoadReport report(clock);
        report.begin(QStringLiteral("Verbinden"));
        clock.advance(120);
        report.add(QStringLiteral("stap\r\nmet een tweede regel"));
        clock.advance(2000);
        report.close();
        report.add(QStringLiteral("na het einde"));
        QCOMPARE(report.lines(), QStringList({QStringLiteral("      0 ms  Verbinden"),
                                              QStringLiteral("    120 ms  stap met een tweede "
                                                             "regel")}));
        QCOMPARE(report.text(), report.lines().join(QLatin1Char('\n')) + QLatin1Char('\n'));
        QVERIFY(!report.isOpen());

        report.begin(QStringLiteral("Overnemen"));
        QCOMPARE(report.lines(), QStringList{QStringLiteral("      0 ms  Overnemen")});
    }

    // A late failure of the road that ended last may still add its lines; once another
    // road began, that report is no longer its to write in.
    void reopenOnlyForTheLastRoad()
    {
        FakeClock clock;
        clock.freeze();
        RoadReport report(clock);
        report.begin(QStringLiteral("Overnemen"));
        const int takeOver = report.road();
        report.close();
        QVERIFY(report.reopen(takeOver));
        report.add(QStringLiteral("Client beëindigd met code 147"));
        QCOMPARE(report.lines().size(), 2);
        report.close();

        report.begin(QStringLiteral("Verbinden"));
        report.close();
        QVERIFY(!report.reopen(takeOver));
        QVERIFY(!report.isOpen());
        report.add(QStringLiteral("Client beëindigd met code 147"));
        QCOMPARE(report.lines(), QStringList{QStringLiteral("      0 ms  Verbinden")});
    }

    void secretsNeverShow_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("step");
        const QString secret = QStringLiteral("ge heim&1=ë");
        QTest::newRow("as typed") << secret << QStringLiteral("wachtwoord ") + secret;
        QTest::newRow("percent-encoded")
            << secret << QStringLiteral("url ?p=") + QUrl::toPercentEncoding(secret);
        QTest::newRow("Base64") << secret << QStringLiteral("Basic ") + secret.toUtf8().toBase64();
        QTest::newRow("digits only: the times stay")
            << QStringLiteral("1234") << QStringLiteral("pin 1234");
    }
    void secretsNeverShow()
    {
        QFETCH(QString, secret);
        QFETCH(QString, step);
        FakeClock clock;
        clock.freeze();
        RoadReport report(clock);
        report.begin(QStringLiteral("Verbinden"));
        clock.advance(1234);
        report.add(step); // before and after hide()
        report.hide(secret);
        report.add(step);
        QString text; // the steps without their times
        for (const QString& line : report.lines())
            text += line.mid(11) + QLatin1Char('\n');
        QVERIFY2(!text.contains(secret), qPrintable(text));
        QVERIFY2(!text.contains(QString::fromLatin1(QUrl::toPercentEncoding(secret))),
                 qPrintable(text));
        QVERIFY2(!text.contains(QString::fromLatin1(secret.toUtf8().toBase64())), qPrintable(text));
        QCOMPARE(text.count(QStringLiteral("*****")), 2);
        QVERIFY(report.lines().last().startsWith(QStringLiteral("   1234 ms  ")));
    }

    void firstLineOfOutsideText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::newRow("several lines") << "  ok\r\nmeer\n"
                                       << "ok";
        QTest::newRow("control characters") << "a\tb\x1b[31mc"
                                            << "a b [31mc";
        QTest::newRow("empty") << ""
                               << "(leeg)";
        QTest::newRow("long") << QString(300, QLatin1Char('x'))
                              << QString(200, QLatin1Char('x')) + QStringLiteral("…");
    }
    void firstLineOfOutsideText()
    {
        QFETCH(QString, text);
        QTEST(FirstLine(text), "line");
    }

    // While a road runs, its warnings carry the report with their own line in it; notices
    // and warnings outside a road carry none.
    void warningsOfARoadOfferItsReport()
    {
        FakeMessageBoxes boxes;
        FakeClock clock;
        Shell shell(boxes, clock);
        shell.ShowProblem(QStringLiteral("buiten een weg"));
        shell.report().begin(QStringLiteral("Verbinden"));
        shell.ShowNotice(QStringLiteral("let op"));
        shell.ShowProblem(QStringLiteral("mislukt\r\n\r\nMeld dit."));
        shell.ShowProblem(QStringLiteral("ook mislukt"));
        shell.report().close();
        shell.ShowProblem(QStringLiteral("na de weg"));

        QCOMPARE(boxes.boxes.size(), 5);
        QCOMPARE(boxes.boxes[0].report, QString());
        QCOMPARE(boxes.boxes[1].report, QString());
        QVERIFY(boxes.boxes[2].report.contains(QStringLiteral("Verbinden\n")));
        QVERIFY(boxes.boxes[2].report.endsWith(QStringLiteral("Melding: mislukt Meld dit.\n")));
        QVERIFY(boxes.boxes[3].report.endsWith(QStringLiteral("Melding: ook mislukt\n")));
        QCOMPARE(boxes.boxes[3].icon, BoxIcon::Warning);
        QCOMPARE(boxes.boxes[4].report, QString());
    }

    // "Verslag kopiëren" puts the report on the clipboard and leaves the box open; after it,
    // Enter, Esc and the close box still end the box.
    void copyButtonCopiesAndKeepsTheBoxOpen_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("OK") << "OK";
        QTest::newRow("Enter") << "Enter";
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("close box") << "close box";
    }
    void copyButtonCopiesAndKeepsTheBoxOpen()
    {
        QFETCH(QString, end);
        auto boxes = createMessageBoxes();
        QGuiApplication::clipboard()->setText(QStringLiteral("oud"));
        bool stayedOpen = false;
        bool ended = false;
        QString copied;
        QPointer<QMessageBox> shown;
        QTimer::singleShot(0, [&] {
            shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(shown);
            QPushButton* copy = nullptr;
            for (QAbstractButton* button : shown->buttons()) {
                if (button->text() == QStringLiteral("Verslag kopiëren"))
                    copy = qobject_cast<QPushButton*>(button);
            }
            QVERIFY(copy);
            QTest::mouseClick(copy, Qt::LeftButton);
            copied = QGuiApplication::clipboard()->text();
            stayedOpen = shown->isVisible();
            if (end == QLatin1String("OK"))
                QTest::mouseClick(shown->button(QMessageBox::Ok), Qt::LeftButton);
            else if (end == QLatin1String("Enter")) {
                copy->setFocus(); // where a click leaves the focus
                QTest::keyClick(copy, Qt::Key_Return);
            } else if (end == QLatin1String("Esc"))
                QTest::keyClick(shown, Qt::Key_Escape);
            else
                shown->close();
            ended = !shown->isVisible();
            if (!ended)
                shown->done(0); // ends the test's box all the same
        });
        std::optional<BoxAnswer> answer;
        boxes->open({QStringLiteral("mislukt"), QStringLiteral("W"), BoxIcon::Warning,
                     BoxButtons::Ok, QStringLiteral("      0 ms  Verbinden\n")},
                    nullptr, [&](BoxAnswer given) { answer = given; });
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, BoxAnswer::Ok);
        QCOMPARE(copied, QStringLiteral("      0 ms  Verbinden\n"));
        QVERIFY(stayedOpen);
        QVERIFY(ended);
    }

    void boxWithoutReportHasNoCopyButton()
    {
        auto boxes = createMessageBoxes();
        int buttons = -1;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            buttons = int(box->buttons().size());
            box->accept();
        });
        boxes->tell(QStringLiteral("mislukt"), QStringLiteral("W"), BoxIcon::Warning);
        QTRY_COMPARE(buttons, 1);
    }
};

QTEST_MAIN(tst_RoadReport)
#include "tst_roadreport.moc"
