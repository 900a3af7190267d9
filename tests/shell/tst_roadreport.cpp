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
    // A frozen clock moves only by advance, so every time in the lines is exact.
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
        // Each line is the time since begin right-aligned in seven characters, then " ms  ", then
        // the step. A line break inside a step becomes one space. After close, add is ignored, and
        // close itself writes no line.
        QCOMPARE(report.lines(), QStringList({QStringLiteral("      0 ms  Verbinden"),
                                              QStringLiteral("    120 ms  stap met een tweede "
                                                             "regel")}));
        // text is the lines joined with newlines, with one more newline at the end.
        QCOMPARE(report.text(), report.lines().join(QLatin1Char('\n')) + QLatin1Char('\n'));
        QVERIFY(!report.isOpen());

        report.begin(QStringLiteral("Overnemen"));
        // A new begin throws away the old lines and counts from 0 again.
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
        // road identifies the road just begun, so that later code can ask to write to it again.
        const int takeOver = report.road();
        report.close();
        // Reopening the road that closed last is allowed, and add then appends to it: two lines.
        QVERIFY(report.reopen(takeOver));
        report.add(QStringLiteral("Client beëindigd met code 147"));
        QCOMPARE(report.lines().size(), 2);
        report.close();

        report.begin(QStringLiteral("Verbinden"));
        report.close();
        // Another road has begun since, so the old road's reopen is refused and its add is
        // dropped.
        QVERIFY(!report.reopen(takeOver));
        QVERIFY(!report.isOpen());
        report.add(QStringLiteral("Client beëindigd met code 147"));
        QCOMPARE(report.lines(), QStringList{QStringLiteral("      0 ms  Verbinden")});
    }

    // Nothing in a step is ever masked or replaced: a word that happens to be a password
    // elsewhere stays as it is.
    void stepsStayWhole()
    {
        FakeClock clock;
        clock.freeze();
        RoadReport report(clock);
        report.begin(QStringLiteral("Overnemen van \"lokaal04\""));
        const QStringList steps{QStringLiteral("Client-fout: fout bij aanmelden"),
                                QStringLiteral("wachtwoord uit de sleutelbos of de locatie"),
                                QStringLiteral("url ?p=ge%20heim&q=Z2VoZWlt")};
        for (const QString& step : steps)
            report.add(step);
        QStringList texts; // the steps without their times
        // The time prefix is always 12 characters: seven for the number plus " ms  ".
        for (const QString& line : report.lines())
            texts << line.mid(12);
        QCOMPARE(texts, QStringList{QStringLiteral("Overnemen van \"lokaal04\"")} + steps);
    }

    // A known English text of a library gets its Dutch meaning on the line after it; the
    // English stays. Other steps get no second line.
    void englishLibraryTextsGetADutchLine_data()
    {
        // The lookup ignores case ("TIMED OUT"). The meaning line repeats the step's time and
        // starts with "Betekenis: ". Steps already in Dutch get no meaning line, even one that
        // contains "time-out".
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("meaning"); // "": no second line
        QTest::newRow("Qt: refused")
            << "Verzoek /rdp/test.php: mislukt: Kan geen verbinding maken: Connection refused"
            << "de verbinding is geweigerd: op dat adres en die poort luistert niets";
        QTest::newRow("Qt: host not found") << "Host not found"
                                            << "de naam van de server is niet gevonden";
        QTest::newRow("Qt: time-out, any case")
            << "De verbinding is verbroken: Socket operation TIMED OUT"
            << "er kwam geen antwoord binnen de gestelde tijd (time-out)";
        QTest::newRow("libssh: refused login")
            << "SSH: Fout: Aanmelden mislukt: Access denied. Authentication that can continue: "
               "publickey,password"
            << "de aanmelding is geweigerd (gebruikersnaam of wachtwoord)";
        QTest::newRow("libssh: connect time-out") << "SSH: Fout: Timeout connecting to 10.0.0.1"
                                                  << "de server antwoordde niet op tijd";
        QTest::newRow("libssh: forward refused")
            << "Channel opening failure: administratively prohibited: open failed"
            << "de SSH-server staat deze doorverbinding niet toe";
        // For the RDP client's error codes, the specific transport failure must be matched before
        // any more general entry that would also fit.
        QTest::newRow("FreeRDP: the specific before the general")
            << "Client-fout: ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]"
            << "de verbinding met het werkstation is mislukt of verbroken";
        QTest::newRow("FreeRDP: login") << "Client-fout: ERRCONNECT_LOGON_FAILURE [0x00020014]"
                                        << "het werkstation weigert de gebruikersnaam of het "
                                           "wachtwoord";
        QTest::newRow("Dutch only") << "Werkstation: status 3 (staat aan, kan aan)"
                                    << "";
        QTest::newRow("Dutch time-out") << "De aanvraag duurde te lang (time-out)."
                                        << "";
    }
    void englishLibraryTextsGetADutchLine()
    {
        QFETCH(QString, step);
        QFETCH(QString, meaning);
        FakeClock clock;
        clock.freeze();
        RoadReport report(clock);
        report.begin(QStringLiteral("Verbinden"));
        clock.advance(40);
        report.add(step);
        report.add(QStringLiteral("Einde"));
        QStringList expected{QStringLiteral("      0 ms  Verbinden"),
                             QStringLiteral("     40 ms  ") + step};
        if (!meaning.isEmpty())
            expected << QStringLiteral("     40 ms  Betekenis: ") + meaning;
        expected << QStringLiteral("     40 ms  Einde");
        QCOMPARE(report.lines(), expected);
        // DutchMeaning gives the same text the report adds, and "" when there is none.
        QCOMPARE(DutchMeaning(step), meaning);
    }

    void firstLineOfOutsideText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        // The rows expect leading blanks trimmed, only the first line kept, each control character
        // including tab and escape turned into one space, an empty text shown as "(leeg)", and a
        // 300-character text cut to 200 plus an ellipsis.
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
        // The shell shows its boxes through the fake, which records each box, its report text and
        // its icon.
        Shell shell(boxes, clock);
        shell.ShowProblem(QStringLiteral("buiten een weg"));
        shell.report().begin(QStringLiteral("Verbinden"));
        shell.ShowNotice(QStringLiteral("let op"));
        shell.ShowProblem(QStringLiteral("mislukt\r\n\r\nMeld dit."));
        shell.ShowProblem(QStringLiteral("ook mislukt"));
        shell.report().close();
        shell.ShowProblem(QStringLiteral("na de weg"));

        // Five boxes are checked in order: a problem before the road, a notice inside it, two
        // problems inside it, and a problem after close.
        QCOMPARE(boxes.boxes.size(), 5);
        QCOMPARE(boxes.boxes[0].report, QString());
        QCOMPARE(boxes.boxes[1].report, QString());
        QVERIFY(boxes.boxes[2].report.contains(QStringLiteral("Verbinden\n")));
        // The problem's own text is added to the report as a "Melding: " line, with its run of
        // line breaks collapsed into one space.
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
        // Real message boxes. The clipboard gets "oud" first, so a copy button that does nothing
        // shows up as "oud".
        auto boxes = createMessageBoxes();
        QGuiApplication::clipboard()->setText(QStringLiteral("oud"));
        bool stayedOpen = false;
        bool ended = false;
        QString copied;
        QPointer<QMessageBox> shown;
        // The timer fires from the event loop once the box is shown and finds it as the active
        // modal widget. Every check on the box runs inside this lambda.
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
            // Checked right after the copy click: the box must still be visible.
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
            // Records whether the chosen way of ending closed the box.
            ended = !shown->isVisible();
            if (!ended)
                shown->done(0); // ends the test's box all the same
        });
        std::optional<BoxAnswer> answer;
        // The fifth field is the report text, so this box gets a copy button. All four ways of
        // ending, Esc and the close box included, are expected to answer Ok.
        boxes->open({QStringLiteral("mislukt"), QStringLiteral("W"), BoxIcon::Warning,
                     BoxButtons::Ok, QStringLiteral("      0 ms  Verbinden\n")},
                    nullptr, [&](BoxAnswer given) { answer = given; });
        // Spins the event loop until the answer callback has run.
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
        // A box without a report must have one button only, so the count is taken from the shown
        // box, which is then accepted to end it.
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

// QTEST_MAIN makes the QApplication that the clipboard and message boxes need, then runs every
// slot.
QTEST_MAIN(tst_RoadReport)
#include "tst_roadreport.moc"
