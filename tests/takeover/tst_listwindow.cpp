/*
 * Tests the take-over list window and its small dialogs without a network. Data rows check how
 * PCDisplayLine and StatusMeaning turn a PC record's status byte and user name into Dutch text.
 * Widget tests then drive frmConnectRDP, frmPassword and frmRdpLogin with key and mouse clicks,
 * counting their signals or callback calls. The busy test checks which controls lock during a
 * take-over and where the focus goes. The last test uses a FIFO to notice any attempt to read an
 * image named inside a workstation name.
 */
#include "fifowatch.h"
#include "takeover/frmconnectrdp.h"
#include "takeover/frmpassword.h"
#include "takeover/frmrdplogin.h"
#include "takeover/pcline.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

class tst_ListWindow : public QObject
{
    Q_OBJECT
private slots:
    // The columns give the user and status going in, and the expected line and record.User coming
    // out. Lowercase "geen" with status 3 becomes "niemand", while capitalised "Geen" stays a user
    // name. Status 1 and 0 show the machine as off, and 6 is shown like 2.
    void displayLine_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("userAfter");
        QTest::newRow("on, nobody") << "geen" << 3 << "lokaal12 (staat aan, niemand aangemeld)"
                                    << "niemand";
        QTest::newRow("on, jansen") << "jansen" << 2 << "lokaal12 (staat aan, jansen aangemeld)"
                                    << "jansen";
        QTest::newRow("Geen is a user name")
            << "Geen" << 2 << "lokaal12 (staat aan, Geen aangemeld)"
            << "Geen";
        QTest::newRow("off, wakeable") << "geen" << 1 << "lokaal12 (staat uit, kan aan)"
                                       << "geen";
        QTest::newRow("off, not wakeable") << "geen" << 0 << "lokaal12 (staat uit, kan niet aan)"
                                           << "geen";
        QTest::newRow("other bits") << "x" << 6 << "lokaal12 (staat aan, x aangemeld)"
                                    << "x";
    }
    void displayLine()
    {
        QFETCH(QString, user);
        QFETCH(int, status);
        PCRecord record{QStringLiteral("m1"), QStringLiteral("lokaal12"), user, quint8(status)};
        // record.User is checked after the call because PCDisplayLine can change it: in row "on,
        // nobody", "geen" comes back as "niemand".
        QTEST(PCDisplayLine(record), "line");
        QTEST(record.User, "userAfter");
    }

    // The report writes a status with its meaning.
    void statusMeaning_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("meaning");
        QTest::newRow("0") << 0 << "staat uit, kan niet aan";
        QTest::newRow("1") << 1 << "staat uit, kan aan";
        QTest::newRow("2") << 2 << "staat aan";
        QTest::newRow("3") << 3 << "staat aan, kan aan";
        // Status 3 adds "kan aan" to what 2 says; 5 has no meaning of its own and gives
        // "onbekend".
        QTest::newRow("5") << 5 << "onbekend";
    }
    void statusMeaning()
    {
        QFETCH(int, status);
        QTEST(StatusMeaning(quint8(status)), "meaning");
    }

    void listWindowLayoutAndButtons()
    {
        frmConnectRDP window;
        // Size and combo-box geometry are compared as exact pixel values, so any layout change in
        // the form breaks this test.
        QCOMPARE(window.size(), QSize(423, 159));
        QCOMPARE(window.cboPCSelect->geometry(), QRect(10, 100, 304, 21));
        QVERIFY(!window.cboPCSelect->isEditable());
        QVERIFY(window.cmdVerbinden->isDefault());
        QCOMPARE(window.cmdVerbinden->text(), QStringLiteral("Overnemen"));
        QCOMPARE(window.cmdAnnuleren->text(), QStringLiteral("Sluiten"));
        QVERIFY(window.imgGreen->isHidden());
        QVERIFY(window.fraBezig->isHidden());

        QSignalSpy back(&window, &frmConnectRDP::backRequested);
        QSignalSpy close(&window, &frmConnectRDP::closeRequested);
        QSignalSpy end(&window, &frmConnectRDP::endRequested);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Esc and the Terug button both emit backRequested, Sluiten emits closeRequested, and
        // closing the window emits only endRequested, so close stays at 1.
        QTest::keyClick(&window, Qt::Key_Escape);
        QCOMPARE(back.size(), 1);
        QTest::mouseClick(window.cmdTerug, Qt::LeftButton);
        QCOMPARE(back.size(), 2);
        QTest::mouseClick(window.cmdAnnuleren, Qt::LeftButton);
        QCOMPARE(close.size(), 1);
        window.close();
        QCOMPARE(end.size(), 1);
        QCOMPARE(close.size(), 1);
    }

    // While a take-over runs, nothing that would start another or change its choice can be
    // used, and its busy text is shown whole.
    void busyStateLocksTheChoice_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("waking") << "Opstarten, dit kan enkele minuten duren...";
        QTest::newRow("switched on") << "Ogenblik geduld, bezig met overnemen...";
    }
    void busyStateLocksTheChoice()
    {
        QFETCH(QString, text);
        frmConnectRDP window;
        window.show();
        QSignalSpy back(&window, &frmConnectRDP::backRequested);
        QSignalSpy close(&window, &frmConnectRDP::closeRequested);
        window.cmdVerbinden->setFocus();

        window.showBusy(text);

        QVERIFY(window.fraBezig->isVisible());
        QCOMPARE(window.lblWait->text(), text);
        // The label must be wide enough for the whole busy text, and the failure message prints
        // the label's width. The next check keeps its right edge inside the frame.
        QVERIFY2(window.lblWait->fontMetrics().horizontalAdvance(text) <= window.lblWait->width(),
                 qPrintable(QString::number(window.lblWait->width())));
        QVERIFY(window.lblWait->geometry().right() < window.fraBezig->width());
        for (QWidget* control : std::initializer_list<QWidget*>{
                 window.cmdVerbinden, window.cmdTerug, window.cmdGeavanceerd, window.cboPCSelect})
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
        QVERIFY(window.cmdAnnuleren->isEnabled()); // "Sluiten" always ends the program
        // The focus stays with the window, not on the next button, where Enter would press it.
        QCOMPARE(window.focusWidget(), &window);
        // While busy, neither Esc nor Enter emits a signal, because the focus sits on the window
        // and not on a disabled button.
        QTest::keyClick(&window, Qt::Key_Escape);
        QTest::keyClick(&window, Qt::Key_Return);
        QCOMPARE(back.count(), 0); // Esc is "Terug"
        QCOMPARE(close.count(), 0);

        window.showIdle();
        QVERIFY(!window.fraBezig->isVisible());
        // showIdle() undoes the busy state: the frame hides, the four controls are enabled again
        // and the focus returns to the Overnemen button.
        QCOMPARE(window.focusWidget(), window.cmdVerbinden);
        for (QWidget* control : std::initializer_list<QWidget*>{
                 window.cmdVerbinden, window.cmdTerug, window.cmdGeavanceerd, window.cboPCSelect})
            QVERIFY(control->isEnabled());
    }

    void passwordPromptOkGoesOnWithTheTypedPassword()
    {
        QStringList calls;
        // The prompt reports through the callback, which receives the typed password; the test
        // records each call in calls.
        frmPassword prompt([&](const QString& pw) { calls << pw; }, nullptr);
        QCOMPARE(prompt.windowTitle(), QStringLiteral("Wachtwoord opgeven"));
        QCOMPARE(prompt.txtWachtwoord->echoMode(), QLineEdit::Password);
        prompt.show();
        QTest::keyClicks(prompt.txtWachtwoord, QStringLiteral("geheim"));
        // The display text shows one asterisk per typed character: six for "geheim".
        QCOMPARE(prompt.txtWachtwoord->displayText(), QStringLiteral("******"));
        QTest::keyClick(prompt.txtWachtwoord, Qt::Key_Return); // Enter presses "Ok"
        QCOMPARE(calls, QStringList{QStringLiteral("geheim")});
        QVERIFY(!prompt.isVisible());
        // shown again, the prompt starts empty and its field has the focus
        prompt.show();
        // The field is cleared whenever the prompt is shown again, so the second Enter passes only
        // "nieuw".
        QCOMPARE(prompt.txtWachtwoord->text(), QString());
        QTest::keyClicks(prompt.txtWachtwoord, QStringLiteral("nieuw"));
        QTest::keyClick(prompt.txtWachtwoord, Qt::Key_Return);
        QCOMPARE(calls, (QStringList{QStringLiteral("geheim"), QStringLiteral("nieuw")}));
    }

    void passwordPromptCancelGoesOnWithNothing()
    {
        QStringList calls;
        // visibleDuringCall starts true, so the test passes only if the callback really saw the
        // prompt hidden. self is set after construction because the lambda needs the prompt's own
        // address.
        bool visibleDuringCall = true;
        frmPassword* self = nullptr;
        frmPassword prompt(
            [&](const QString& pw) {
                calls << pw;
                visibleDuringCall = self->isVisible();
            },
            nullptr);
        self = &prompt;
        prompt.show();
        QTest::keyClicks(prompt.txtWachtwoord, QStringLiteral("half"));
        QTest::keyClick(&prompt, Qt::Key_Escape);
        // Cancel calls the callback exactly once, with an empty QString; the typed "half" is
        // thrown away.
        QCOMPARE(calls, QStringList{QString()});
        QVERIFY(!visibleDuringCall); // the warning box opens in front of the main window
        QVERIFY(!prompt.isVisible());
    }

    // "Ok" of the login window waits for a user name; Enter does nothing before it.
    void loginWindowWantsAUserName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("okEnabled");
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("only blanks") << "   " << false;
        QTest::newRow("a name") << "docent" << true;
        // A name of blanks only does not count. Blanks around a name are dropped, as user()
        // returns "docent" for "  docent ".
        QTest::newRow("a name with blanks") << "  docent " << true;
    }
    void loginWindowWantsAUserName()
    {
        QFETCH(QString, typed);
        QFETCH(bool, okEnabled);
        frmRdpLogin login(QStringLiteral("lokaal04"));
        QSignalSpy accepted(&login, &QDialog::accepted);
        login.show();
        QVERIFY(QTest::qWaitForWindowExposed(&login));
        // Ok starts disabled, before anything is typed.
        QVERIFY(!login.cmdOk->isEnabled());
        QTest::keyClicks(login.txtGebruiker, typed);
        QTest::keyClicks(login.txtWachtwoord, QStringLiteral("geheim"));
        QCOMPARE(login.cmdOk->isEnabled(), okEnabled);
        // Enter in the password field accepts the dialog only when Ok is enabled.
        QTest::keyClick(login.txtWachtwoord, Qt::Key_Return);
        QCOMPARE(accepted.count(), okEnabled ? 1 : 0);
        if (okEnabled)
            QCOMPARE(login.user(), QStringLiteral("docent"));

        // Emptied again, the name is missing again.
        login.txtGebruiker->clear();
        // Clearing the name field disables Ok again, so the check runs on every edit, not once.
        QVERIFY(!login.cmdOk->isEnabled());
    }

    // The workstation's name comes from the school: shown as it is written, and a picture
    // in it is never read.
    void loginWindowShowsTheNameAsTyped()
    {
        // FifoWatch gives a pipe path and counts the readers that open it; an image source
        // pointing at it would open the pipe if the label rendered rich text.
        FifoWatch pipe;
        QVERIFY(pipe.isReady());
        const QString name = QStringLiteral("<h1>lokaal</h1><img src=\"%1\">").arg(pipe.path());
        frmRdpLogin login(name);
        login.show();
        QVERIFY(QTest::qWaitForWindowExposed(&login));
        QCOMPARE(login.lblUitleg->textFormat(), Qt::PlainText);
        QVERIFY(login.lblUitleg->text().contains(name));
        // sizeHint() forces the label to lay out its text, the step that would load an image if
        // the text were treated as rich text.
        login.lblUitleg->sizeHint(); // lays out the text
        // No readers means the pipe named in the img tag was never opened.
        QCOMPARE(pipe.readers(), 0);
    }
};

QTEST_MAIN(tst_ListWindow)
#include "tst_listwindow.moc"
