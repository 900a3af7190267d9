/*
 * Drives the frmOptions location editor as a user would, using a temporary profiles folder, a
 * settings file, FakeMessageBoxes, FakeClock and a FakePasswordStore as the keyring. Before each
 * test, init() builds a fresh form and files. open() loads the form with the text of m_main, an
 * editable combo playing the main window's list, which the form's locationsChanged and
 * locationTextChanged signals keep up to date. Tests type into named controls and press buttons.
 * They then compare file bytes, keyring entries, box texts and the main list. Keyring calls can be
 * held and released, and settle() waits until the form's buttons come back on.
 */
#include "answer.h"
#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "fakepasswordstore.h"
#include "settings/encryption.h"
#include "settings/frmoptions.h"
#include "settings/settingspaths.h"
#include "shell/shell.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// The exact warning shown when the profile name or the server is empty, compared in full.
const QString kNeedBoth =
    QStringLiteral("U dient in ieder geval een profielnaam en een serveradres in te vullen.");
// The School profile that init writes. Comparing against it byte for byte proves a file was left
// alone, and a rewrite is seen to drop its LastPC line.
const QByteArray kSchoolFile = "[General]\r\nServerPort=2222\r\n[Servers]\r\nS1=ssh.school.nl\r\n"
                               "[pws]\r\nP1=\r\n[User]\r\nLastPC=pc07\r\n";

} // namespace

class TestFrmOptions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout();
    void opensWithSavedLocation();
    void opensWithTypedAddress();
    void typingTheFullNameLoadsIt();
    void enterLoadsTheNamedLocation();
    void createLocation();
    void overwrite_data();
    void overwrite();
    void nameAndServerNeeded_data();
    void nameAndServerNeeded();
    void badNamesRefused_data();
    void badNamesRefused();
    void charactersTheFileCannotHold();
    void badPortsRefused_data();
    void badPortsRefused();
    void portsAtTheLimitsSaved_data();
    void portsAtTheLimitsSaved();
    void nameTooLongForAFile_data();
    void nameTooLongForAFile();
    void removeLocation_data();
    void removeLocation();
    void removeWithoutFile();
    void oldScrambledPasswordMovesToKeyring();
    void emptyPasswordClearsTheKeyring();
    void withoutKeyringToldOnce();
    void escAndCloseBox();
    void enterPressesTheFocusedButton();
    void nothingToClickWhileTheKeyringWaits_data();
    void nothingToClickWhileTheKeyringWaits();
    void goneEditorHearsNoKeyring();
    void unsavedUntilThePasswordIsRead();
    void changedLocationsAreSignalled_data();
    void changedLocationsAreSignalled();

private:
    // qFatal aborts the whole run rather than failing one test, so a renamed control stops
    // everything at once.
    template <typename T> T* find(const char* name) const
    {
        auto* widget = m_form->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no control %s", name);
        return widget;
    }
    QComboBox* combo() const { return find<QComboBox>("cboEditProfiles"); }
    QLineEdit* field(const char* name) const { return find<QLineEdit>(name); }
    void click(const char* name) const
    {
        QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton);
    }
    /// Clicks and waits until the keyring has answered what the click asked of it.
    void clickAndWait(const char* name) const
    {
        click(name);
        settle();
    }
    // The form disables both buttons while a keyring call is pending, so idle means no call is
    // outstanding.
    bool idle() const
    {
        return find<QPushButton>("cmdOpslaan")->isEnabled() &&
               find<QPushButton>("cmdSluiten")->isEnabled();
    }
    // QTRY_VERIFY processes events while it polls, which lets the fake keyring's answers arrive.
    void settle() const { QTRY_VERIFY(idle()); }
    /// The main window's "Opties": the editor loads its location text, and its changes
    /// come back to its list.
    void makeForm()
    {
        m_form = std::make_unique<frmOptions>(*m_shell, m_store, m_paths);
        // Mirrors the main window: the list is rebuilt, the first entry selected, and then the
        // edit text is set to current. current wins even when it is not in the list, and an empty
        // list leaves just the text.
        QObject::connect(m_form.get(), &frmOptions::locationsChanged, &m_main,
                         [this](const QStringList& names, const QString& current) {
                             m_main.clear();
                             m_main.addItems(names);
                             if (!names.isEmpty())
                                 m_main.setCurrentIndex(0);
                             m_main.setEditText(current);
                         });
        QObject::connect(m_form.get(), &frmOptions::locationTextChanged, &m_main,
                         &QComboBox::setEditText);
    }
    // Load receives m_main's current text, as the main window would pass it. settle then waits for
    // the password read a saved location starts.
    void open(const QString& mainText)
    {
        m_main.setEditText(mainText);
        m_form->Load(m_main.currentText());
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        settle();
    }
    // Clearing and then typing key by key sets off the form's lookup at every keystroke, as a
    // user's typing would.
    void typeName(const QString& name)
    {
        combo()->setFocus();
        combo()->setEditText(QString());
        QTest::keyClicks(combo(), name);
        settle(); // a saved location's password is read
    }
    static void typeInto(QLineEdit* edit, const QString& text)
    {
        edit->clear();
        for (const QChar c : text) // keyClicks knows ASCII only
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    QString place(const QString& file) const { return m_paths.ProfilesFolder + u'/' + file; }
    void put(const QString& path, const QByteArray& bytes) const
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray contents(const QString& path)
    {
        QFile f(path);
        // A vanished file reads as "<missing>", which differs from every expected content,
        // including an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QStringList mainEntries() const
    {
        QStringList texts;
        for (int i = 0; i < m_main.count(); ++i)
            texts.append(m_main.itemText(i));
        return texts;
    }
    QStringList profileFiles() const
    {
        return QDir(m_paths.ProfilesFolder).entryList(QDir::Files, QDir::Name);
    }

    // Members are destroyed in reverse order, so m_form, declared last, goes first. It refers to
    // the store and the shell, and the shell to the boxes and the clock.
    std::unique_ptr<QTemporaryDir> m_dir;
    SettingsPaths m_paths;
    FakeMessageBoxes m_boxes;
    FakeClock m_clock;
    std::unique_ptr<Shell> m_shell;
    FakePasswordStore m_store;
    QComboBox m_main;
    std::unique_ptr<frmOptions> m_form;
};

void TestFrmOptions::init()
{
    // Runs before every test. It creates a new temporary folder, settings with Tunnel 40000 and
    // LastServer School, and School.ini with one keyring entry for it. It then builds fresh fakes
    // and a new form.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("MyPlaces")));
    m_paths = {m_dir->filePath(QStringLiteral("MyPlaces")),
               m_dir->filePath(QStringLiteral("settings.ini"))};
    put(m_paths.SettingsFile, "[General]\r\nTunnel=40000\r\nLastServer=School\r\n");
    put(place(QStringLiteral("School.ini")), kSchoolFile);
    // The fakes are reset by assignment before m_shell is rebuilt on them, so no box, answer or
    // password carries over from an earlier test.
    m_boxes = FakeMessageBoxes();
    m_store = FakePasswordStore();
    // The keyring key is name|server:port, with the port from School.ini.
    m_store.put(QStringLiteral("School|ssh.school.nl:2222"), QStringLiteral("geheim"));
    m_shell = std::make_unique<Shell>(m_boxes, m_clock);
    m_main.clear();
    m_main.setEditable(true);
    makeForm();
}

void TestFrmOptions::cleanup()
{
    // Destroys the form before the next init replaces the folder and fakes it uses.
    m_form.reset();
}

void TestFrmOptions::layout()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Zelvo Werkplekpoort (Opties)"));
    // Sizes and positions are fixed in pixels, so any layout change must update these numbers.
    QCOMPARE(m_form->size(), QSize(423, 283));
    QCOMPARE(find<QLabel>("Image1")->geometry(), QRect(0, 0, 423, 71));
    // The banner reads its picture when the window is polished, as when it is shown.
    m_form->ensurePolished();
    QVERIFY(!find<QLabel>("Image1")->pixmap().isNull());
    QCOMPARE(combo()->geometry(), QRect(56, 80, 361, 21));
    QCOMPARE(find<QPushButton>("cmdNieuw")->geometry(), QRect(216, 104, 97, 22));
    QCOMPARE(find<QPushButton>("cmdVerwijderen")->text(), QStringLiteral("Verwijderen"));
    QCOMPARE(find<QGroupBox>("frmProfiel")->geometry(), QRect(8, 136, 409, 105));
    QCOMPARE(field("txtServer")->geometry(), QRect(88, 25, 313, 19));
    QCOMPARE(field("txtWachtwoord")->geometry(), QRect(88, 49, 313, 19));
    QCOMPARE(field("txtPoort")->geometry(), QRect(88, 73, 73, 19));
    QCOMPARE(field("txtTunnel")->geometry(), QRect(232, 73, 81, 19));
    QCOMPARE(field("txtWachtwoord")->echoMode(), QLineEdit::Password);
    QVERIFY(find<QPushButton>("cmdOpslaan")->isDefault());
    QCOMPARE(find<QPushButton>("cmdSluiten")->geometry(), QRect(320, 256, 97, 22));
    QCOMPARE(find<QLabel>("lblVersion")->text(), QStringLiteral("Versie: 2.8"));
    QCOMPARE(find<QLabel>("lblBeta")->text(), QString());
    // The beta tag comes from the vendor's descriptor: shown as it is written.
    QCOMPARE(find<QLabel>("lblBeta")->textFormat(), Qt::PlainText);
}

void TestFrmOptions::opensWithSavedLocation()
{
    // The lower-case "school" still loads School.ini, and the box and title keep the case that was
    // typed.
    open(QStringLiteral("school"));
    QCOMPARE(combo()->currentText(), QStringLiteral("school"));
    QCOMPARE(combo()->count(), 1);
    QCOMPARE(field("txtServer")->text(), QStringLiteral("ssh.school.nl"));
    QCOMPARE(field("txtWachtwoord")->text(), QStringLiteral("geheim"));
    QCOMPARE(field("txtPoort")->text(), QStringLiteral("2222"));
    // The tunnel is read from the settings file, not from the profile.
    QCOMPARE(field("txtTunnel")->text(), QStringLiteral("40000"));
    QCOMPARE(find<QGroupBox>("frmProfiel")->title(), QStringLiteral("school"));
    QVERIFY(m_boxes.boxes.isEmpty());
}

void TestFrmOptions::opensWithTypedAddress()
{
    // A text that names no file leaves every field empty except the tunnel, which comes from the
    // settings file.
    open(QStringLiteral("ssh.elders.nl"));
    QCOMPARE(combo()->currentText(), QStringLiteral("ssh.elders.nl"));
    QCOMPARE(field("txtServer")->text(), QString());
    QCOMPARE(field("txtWachtwoord")->text(), QString());
    QCOMPARE(field("txtPoort")->text(), QString());
    QCOMPARE(field("txtTunnel")->text(), QStringLiteral("40000"));
    QCOMPARE(find<QGroupBox>("frmProfiel")->title(), QString());
}

void TestFrmOptions::typingTheFullNameLoadsIt()
{
    open(QString());
    typeInto(field("txtServer"), QStringLiteral("lost"));
    // "SCHOO" matches no file, so the server typed earlier is cleared.
    typeName(QStringLiteral("SCHOO"));
    QCOMPARE(field("txtServer")->text(), QString()); // what was filled in is gone
    // The keystroke that completes a known name loads its file. The title shows the name as typed.
    QTest::keyClick(combo(), 'L');
    QCOMPARE(combo()->currentText(), QStringLiteral("SCHOOL"));
    QCOMPARE(field("txtServer")->text(), QStringLiteral("ssh.school.nl"));
    QCOMPARE(find<QGroupBox>("frmProfiel")->title(), QStringLiteral("SCHOOL"));
    // One more letter makes the name unknown again and clears everything except the tunnel.
    QTest::keyClick(combo(), Qt::Key_X);
    QCOMPARE(field("txtServer")->text(), QString());
    QCOMPARE(field("txtTunnel")->text(), QStringLiteral("40000"));
}

void TestFrmOptions::enterLoadsTheNamedLocation()
{
    open(QStringLiteral("School"));
    typeInto(field("txtServer"), QStringLiteral("changed"));
    combo()->setFocus();
    // Enter in the name box reloads the file, throwing away the changed server.
    QTest::keyClick(combo(), Qt::Key_Return);
    QCOMPARE(field("txtServer")->text(), QStringLiteral("ssh.school.nl"));
    QVERIFY(m_form->isVisible()); // Enter here does not save
    QVERIFY(m_boxes.boxes.isEmpty());
    // Reloading must not write anything back.
    QCOMPARE(contents(place(QStringLiteral("School.ini"))), kSchoolFile);
}

void TestFrmOptions::createLocation()
{
    open(QStringLiteral("School"));
    // Nieuw empties the name and the fields.
    click("cmdNieuw");
    QCOMPARE(combo()->currentText(), QString());
    QCOMPARE(field("txtServer")->text(), QString());
    typeName(QStringLiteral("Thuis"));
    typeInto(field("txtServer"), QStringLiteral("ssh.thuis.nl"));
    // The password, € included, goes only to the keyring, and the file's P1 stays empty.
    typeInto(field("txtWachtwoord"), QStringLiteral(u"pw€"));
    typeInto(field("txtPoort"), QStringLiteral("22"));
    typeInto(field("txtTunnel"), QStringLiteral("41000"));
    clickAndWait("cmdOpslaan");

    QVERIFY(m_boxes.boxes.isEmpty());
    QCOMPARE(contents(place(QStringLiteral("Thuis.ini"))),
             QByteArray("[General]\r\nServerPort=22\r\n[Servers]\r\nS1=ssh.thuis.nl\r\n"
                        "[pws]\r\nP1=\r\n"));
    // The keyring key uses the lower-cased name, then the server and the typed port.
    QCOMPARE(m_store.passwords.value(QStringLiteral("thuis|ssh.thuis.nl:22")),
             QStringLiteral(u"pw€"));
    // The tunnel goes to the settings file, and LastServer stays School.
    QCOMPARE(contents(m_paths.SettingsFile),
             QByteArray("[General]\r\nTunnel=41000\r\nLastServer=School\r\n"));
    QVERIFY(!m_form->isVisible());
    // After the save, the main list is rebuilt from the folder and its text set to the new name.
    QCOMPARE(mainEntries(), (QStringList{"School", "Thuis"}));
    QCOMPARE(m_main.currentText(), QStringLiteral("Thuis"));

    // Opened again, the editor shows the new location as it was saved.
    open(m_main.currentText());
    QCOMPARE(field("txtServer")->text(), QStringLiteral("ssh.thuis.nl"));
    QCOMPARE(field("txtWachtwoord")->text(), QStringLiteral(u"pw€"));
    QCOMPARE(field("txtPoort")->text(), QStringLiteral("22"));
    QCOMPARE(field("txtTunnel")->text(), QStringLiteral("41000"));
}

void TestFrmOptions::overwrite_data()
{
    QTest::addColumn<BoxAnswer>("answer");
    QTest::newRow("Yes") << BoxAnswer::Yes;
    QTest::newRow("No") << BoxAnswer::No;
}

void TestFrmOptions::overwrite()
{
    QFETCH(BoxAnswer, answer);
    // Later.ini lets the form open on one location and then save under another location's name.
    put(place(QStringLiteral("Later.ini")), "[Servers]\r\nS1=later\r\n");
    open(QStringLiteral("Later"));
    // "school" differs only in case from School.ini, so saving must ask before overwriting.
    typeName(QStringLiteral("school"));
    typeInto(field("txtServer"), QStringLiteral("ssh.nieuw.nl"));
    m_boxes.answers = {answer};
    clickAndWait("cmdOpslaan");

    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].text, QStringLiteral("Wilt u dit profiel overschrijven?"));
    QCOMPARE(m_boxes.boxes[0].title, QStringLiteral("Werkplekpoort - Overschrijven"));
    QCOMPARE(m_boxes.boxes[0].icon, BoxIcon::Question);
    QVERIFY(m_boxes.boxes[0].buttons != BoxButtons::Ok);
    QVERIFY(!m_form->isVisible()); // closed either way
    // Either way, no second file such as school.ini appears, and the list still holds one School.
    QCOMPARE(mainEntries(), (QStringList{"Later", "School"}));
    QCOMPARE(profileFiles(), (QStringList{"Later.ini", "School.ini"}));
    if (answer == BoxAnswer::Yes) {
        // The one file of the location is rebuilt, its LastPC gone.
        QCOMPARE(contents(place(QStringLiteral("School.ini"))),
                 QByteArray("[General]\r\nServerPort=2222\r\n[Servers]\r\nS1=ssh.nieuw.nl\r\n"
                            "[pws]\r\nP1=\r\n"));
        // The main text takes the case that was typed.
        QCOMPARE(m_main.currentText(), QStringLiteral("school"));
    } else {
        QCOMPARE(contents(place(QStringLiteral("School.ini"))), kSchoolFile);
        // With No, the file is kept and the main text stays on the location that was opened.
        QCOMPARE(m_main.currentText(), QStringLiteral("Later"));
    }
}

void TestFrmOptions::nameAndServerNeeded_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("server");
    QTest::newRow("no name") << ""
                             << "ssh.thuis.nl";
    QTest::newRow("no server") << "Thuis"
                               << "";
}

void TestFrmOptions::nameAndServerNeeded()
{
    QFETCH(QString, name);
    QFETCH(QString, server);
    open(QString());
    typeName(name);
    typeInto(field("txtServer"), server);
    clickAndWait("cmdOpslaan");
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].text, kNeedBoth);
    QCOMPARE(m_boxes.boxes[0].title, QStringLiteral("Werkplekpoort"));
    QCOMPARE(m_boxes.boxes[0].icon, BoxIcon::Warning);
    // After the warning the form stays open, and no file is written.
    QVERIFY(m_form->isVisible());
    QCOMPARE(profileFiles(), QStringList{"School.ini"});
}

void TestFrmOptions::badNamesRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("button");
    // Each name is tried with both Opslaan and Verwijderen, so neither a save nor a removal may
    // reach a path outside the profiles folder.
    for (const char* button : {"cmdOpslaan", "cmdVerwijderen"}) {
        QTest::addRow("..\\ with %s", button) << "..\\MyPlaces\\..\\outside" << button;
        QTest::addRow("../ with %s", button) << "../outside" << button;
        QTest::addRow("separator with %s", button) << "sub/School" << button;
        QTest::addRow("colon with %s", button) << "C:outside" << button;
        QTest::addRow("control character with %s", button) << "out\x01side" << button;
    }
}

void TestFrmOptions::badNamesRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, button);
    // outside.ini sits one level above the profiles folder, where a "../outside" name would point.
    const QString outside = m_dir->filePath(QStringLiteral("outside.ini"));
    put(outside, "[Servers]\r\nS1=keep\r\n");
    // sub/School.ini is a real file that a name with a separator could reach.
    QVERIFY(QDir(m_paths.ProfilesFolder).mkdir(QStringLiteral("sub")));
    put(place(QStringLiteral("sub/School.ini")), "[Servers]\r\nS1=keep\r\n");
    const QByteArray settings = contents(m_paths.SettingsFile);
    open(QString());
    // setEditText puts in the name in one step, with no lookup at each keystroke.
    combo()->setEditText(name);
    typeInto(field("txtServer"), QStringLiteral("ssh.evil.nl"));
    // No waiting: the refusal box is expected right after the click.
    click(button.toLatin1().constData());

    QCOMPARE(m_boxes.boxes.size(), 1);
    QVERIFY(m_boxes.boxes[0].text.startsWith(
        QStringLiteral("Deze locatienaam kan niet als bestandsnaam worden gebruikt.")));
    QCOMPARE(m_boxes.boxes[0].title, QStringLiteral("Werkplekpoort"));
    QCOMPARE(m_boxes.boxes[0].icon, BoxIcon::Warning);
    QVERIFY(m_form->isVisible());
    QCOMPARE(contents(outside), QByteArray("[Servers]\r\nS1=keep\r\n"));
    QCOMPARE(contents(place(QStringLiteral("sub/School.ini"))),
             QByteArray("[Servers]\r\nS1=keep\r\n"));
    QCOMPARE(contents(place(QStringLiteral("School.ini"))), kSchoolFile);
    QCOMPARE(contents(m_paths.SettingsFile), settings);
    // No new file appears in the temporary root.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files, QDir::Name),
             (QStringList{"outside.ini", "settings.ini"}));
    QCOMPARE(profileFiles(), QStringList{"School.ini"});
}

void TestFrmOptions::charactersTheFileCannotHold()
{
    open(QString());
    typeName(QStringLiteral("Polen"));
    // ł has no Windows-1252 code, so the server cannot be written to the file. The warning names
    // that code page.
    typeInto(field("txtServer"), QStringLiteral(u"ssh.łódź.pl"));
    clickAndWait("cmdOpslaan");
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].icon, BoxIcon::Warning);
    QVERIFY(m_boxes.boxes[0].text.contains(QStringLiteral("Windows-1252")));
    QCOMPARE(profileFiles(), QStringList{"School.ini"});
    QVERIFY(m_form->isVisible());
}

void TestFrmOptions::badPortsRefused_data()
{
    QTest::addColumn<QString>("fieldName");
    QTest::addColumn<QString>("value");
    const QString port = QStringLiteral("txtPoort");
    const QString tunnel = QStringLiteral("txtTunnel");
    // The port must be a whole number from 1 to 65535 or empty. Letters, signs, fractions and two
    // numbers are all refused.
    QTest::newRow("port in letters") << port << QStringLiteral(u"tweeëntwintig");
    QTest::newRow("port 0") << port << "0";
    QTest::newRow("port 65536") << port << "65536";
    QTest::newRow("negative port") << port << "-22";
    QTest::newRow("port with a sign") << port << "+22";
    QTest::newRow("two numbers") << port << "22 23";
    QTest::newRow("port with a fraction") << port << "22.5";
    // The tunnel must be a whole number from 1024 to 65535 and may not be empty.
    QTest::newRow("tunnel 99999") << tunnel << "99999";
    QTest::newRow("tunnel 1023") << tunnel << "1023";
    QTest::newRow("tunnel empty") << tunnel << "";
    QTest::newRow("tunnel in letters") << tunnel << "veertigduizend";
}

void TestFrmOptions::badPortsRefused()
{
    QFETCH(QString, fieldName);
    QFETCH(QString, value);
    const QByteArray settings = contents(m_paths.SettingsFile);
    open(QString());
    typeName(QStringLiteral("Thuis"));
    typeInto(field("txtServer"), QStringLiteral("ssh.thuis.nl"));
    typeInto(field("txtWachtwoord"), QStringLiteral("geheim"));
    typeInto(field("txtPoort"), QStringLiteral("22"));
    typeInto(field("txtTunnel"), QStringLiteral("41000"));
    // The bad value is typed last, over the valid value set just before.
    QLineEdit* bad = field(fieldName.toLatin1().constData());
    typeInto(bad, value);
    clickAndWait("cmdOpslaan");

    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].text,
             fieldName == QLatin1String("txtPoort")
                 ? QStringLiteral("'Poort' moet een geheel getal van 1 tot en met 65535 zijn, of "
                                  "leeg voor de standaardpoort (22).")
                 : QStringLiteral("'Tunnel' moet een geheel getal van 1024 tot en met 65535 "
                                  "zijn."));
    QCOMPARE(m_boxes.boxes[0].title, QStringLiteral("Werkplekpoort"));
    QCOMPARE(m_boxes.boxes[0].icon, BoxIcon::Warning);
    QVERIFY(m_form->isVisible());
    // Focus moves to the field at fault so it can be mended.
    QCOMPARE(m_form->focusWidget(), bad);
    QCOMPARE(bad->text(), value); // kept for mending
    QCOMPARE(profileFiles(), QStringList{"School.ini"});
    QCOMPARE(contents(m_paths.SettingsFile), settings);
    // The refused save writes nothing to the keyring: only the entry from before is there.
    QVERIFY(m_store.passwords.keys() == QStringList{QStringLiteral("school|ssh.school.nl:2222")});
}

void TestFrmOptions::portsAtTheLimitsSaved_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("tunnel");
    QTest::addColumn<QString>("storedPort");
    QTest::addColumn<QString>("storedTunnel");
    QTest::newRow("no port, lowest tunnel") << ""
                                            << "1024"
                                            << ""
                                            << "1024";
    // Row values: port 1 and tunnel 65535 are the outer limits.
    QTest::newRow("port 1, highest tunnel") << "1"
                                            << "65535"
                                            << "1"
                                            << "65535";
    // Blanks around the numbers are trimmed before the check and before storing.
    QTest::newRow("blanks around") << " 65535 "
                                   << " 41000 "
                                   << "65535"
                                   << "41000";
}

void TestFrmOptions::portsAtTheLimitsSaved()
{
    QFETCH(QString, port);
    QFETCH(QString, tunnel);
    QFETCH(QString, storedPort);
    QFETCH(QString, storedTunnel);
    open(QString());
    typeName(QStringLiteral("Thuis"));
    typeInto(field("txtServer"), QStringLiteral("ssh.thuis.nl"));
    typeInto(field("txtPoort"), port);
    typeInto(field("txtTunnel"), tunnel);
    clickAndWait("cmdOpslaan");

    QVERIFY(m_boxes.boxes.isEmpty());
    QVERIFY(!m_form->isVisible());
    // An empty port is stored as an empty ServerPort.
    QCOMPARE(contents(place(QStringLiteral("Thuis.ini"))),
             "[General]\r\nServerPort=" + storedPort.toLatin1() +
                 "\r\n[Servers]\r\nS1=ssh.thuis.nl\r\n[pws]\r\nP1=\r\n");
    QCOMPARE(contents(m_paths.SettingsFile),
             "[General]\r\nTunnel=" + storedTunnel.toLatin1() + "\r\nLastServer=School\r\n");
}

void TestFrmOptions::nameTooLongForAFile_data()
{
    // A file name holds 255 bytes; the name gets ".ini", and a save first writes the file
    // under a name 7 bytes longer.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fits");
    // 244 bytes of name, plus 4 for ".ini", plus 7 = 255.
    QTest::newRow("longest") << QString(244, u'a') << true;
    QTest::newRow("one too long") << QString(245, u'a') << false;
    // 122 letters of two bytes each make 244 bytes, the same limit in letters that take more room.
    QTest::newRow("longest, two bytes a letter") << QString(122, u'ë') << true;
    // Adding one more byte gives 245, which is too long.
    QTest::newRow("one letter too long") << QString(122, u'ë') + QStringLiteral("a") << false;
    QTest::newRow("far too long") << QString(1000, u'a') << false;
}

void TestFrmOptions::nameTooLongForAFile()
{
    QFETCH(QString, name);
    QFETCH(bool, fits);
    open(QString());
    // setEditText saves up to 1000 keystrokes.
    combo()->setEditText(name);
    typeInto(field("txtServer"), QStringLiteral("ssh.thuis.nl"));
    clickAndWait("cmdOpslaan");

    if (fits) {
        QVERIFY(m_boxes.boxes.isEmpty());
        QCOMPARE(profileFiles(), (QStringList{"School.ini", name + QStringLiteral(".ini")}));
        QVERIFY(!m_form->isVisible());
        return;
    }
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].text,
             QStringLiteral("Deze locatienaam is te lang voor een bestandsnaam.\nKies een "
                            "kortere naam."));
    QCOMPARE(m_boxes.boxes[0].icon, BoxIcon::Warning);
    QVERIFY(m_form->isVisible());
    QCOMPARE(profileFiles(), QStringList{"School.ini"});
}

void TestFrmOptions::removeLocation_data()
{
    overwrite_data();
}

void TestFrmOptions::removeLocation()
{
    QFETCH(BoxAnswer, answer);
    // Thuis.ini gives the folder a location that stays after School is removed.
    put(place(QStringLiteral("Thuis.ini")), "[Servers]\r\nS1=thuis\r\n");
    open(QStringLiteral("School"));
    // The main list is given both names, to show that it changes only when Sluiten is pressed.
    m_main.addItems({"School", "Thuis"});
    m_main.setEditText(QStringLiteral("School"));
    m_boxes.answers = {answer};
    clickAndWait("cmdVerwijderen");

    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].text,
             QStringLiteral("Weet u zeker dat u het profiel School wilt verwijderen?"));
    QCOMPARE(m_boxes.boxes[0].title, QStringLiteral("Werkplekpoort"));
    QCOMPARE(m_boxes.boxes[0].icon, BoxIcon::Question);
    // The form stays open after a removal, whatever the answer.
    QVERIFY(m_form->isVisible());
    if (answer == BoxAnswer::No) {
        QCOMPARE(profileFiles(), (QStringList{"School.ini", "Thuis.ini"}));
        // No keeps both the file and its keyring entry.
        QVERIFY(m_store.passwords.contains(QStringLiteral("school|ssh.school.nl:2222")));
        QCOMPARE(combo()->currentText(), QStringLiteral("School"));
        return;
    }
    QCOMPARE(profileFiles(), QStringList{"Thuis.ini"});
    // Yes also removes School's keyring entry.
    QVERIFY(m_store.passwords.isEmpty());
    // The name box is emptied and keeps only the remaining location, Thuis.
    QCOMPARE(combo()->currentText(), QString());
    QCOMPARE(combo()->count(), 1);
    QCOMPARE(m_main.currentText(), QString());
    // LastServer is blanked in the settings file because it named the removed location.
    QCOMPARE(contents(m_paths.SettingsFile),
             QByteArray("[General]\r\nTunnel=40000\r\nLastServer=\r\n"));
    QCOMPARE(mainEntries(), (QStringList{"School", "Thuis"})); // until "Sluiten"
    click("cmdSluiten");
    QVERIFY(!m_form->isVisible());
    // On Sluiten, the main list follows the folder, and its text stays empty.
    QCOMPARE(mainEntries(), QStringList{"Thuis"});
    QCOMPARE(m_main.currentText(), QString());
}

void TestFrmOptions::removeWithoutFile()
{
    // Nergens has no file, so no question is asked. The name box returns to the text the form was
    // loaded with.
    open(QStringLiteral("ssh.elders.nl"));
    combo()->setEditText(QStringLiteral("Nergens"));
    clickAndWait("cmdVerwijderen");
    QVERIFY(m_boxes.boxes.isEmpty());
    QCOMPARE(combo()->currentText(), QStringLiteral("ssh.elders.nl")); // re-initialised
    QCOMPARE(profileFiles(), QStringList{"School.ini"});
}

void TestFrmOptions::oldScrambledPasswordMovesToKeyring()
{
    m_store.passwords.clear();
    // The file holds an EncryptPassword result under a [PWS] section in upper case, with key 4.
    put(place(QStringLiteral("School.ini")),
        "[General]\r\nServerPort=22\r\n[Servers]\r\nS1=ssh.school.nl\r\n[PWS]\r\nP1=" +
            EncryptPassword(QStringLiteral("oud"), 4)->toLatin1() + "\r\n");
    open(QStringLiteral("School"));
    // On loading, the scrambled password is decrypted into the field.
    QCOMPARE(field("txtWachtwoord")->text(), QStringLiteral("oud"));
    clickAndWait("cmdOpslaan"); // the fake answers Yes to the overwrite question
    QCOMPARE(m_boxes.boxes.size(), 1);
    // Saving moves the password to the keyring, empties P1 and writes the section as [pws].
    QCOMPARE(contents(place(QStringLiteral("School.ini"))),
             QByteArray("[General]\r\nServerPort=22\r\n[Servers]\r\nS1=ssh.school.nl\r\n"
                        "[pws]\r\nP1=\r\n"));
    QCOMPARE(m_store.passwords.value(QStringLiteral("school|ssh.school.nl:22")),
             QStringLiteral("oud"));
}

void TestFrmOptions::emptyPasswordClearsTheKeyring()
{
    open(QStringLiteral("School"));
    field("txtWachtwoord")->clear();
    clickAndWait("cmdOpslaan");
    // An empty password removes the entry instead of storing empty text.
    QVERIFY(m_store.passwords.isEmpty());
    QVERIFY(contents(place(QStringLiteral("School.ini"))).endsWith("[pws]\r\nP1=\r\n"));
}

void TestFrmOptions::withoutKeyringToldOnce()
{
    // With no keyring reachable, each save still writes its file.
    m_store.reachable = false;
    for (const QString& name : {QStringLiteral("Een"), QStringLiteral("Twee")}) {
        makeForm();
        open(QString());
        typeName(name);
        typeInto(field("txtServer"), QStringLiteral("ssh.school.nl"));
        typeInto(field("txtWachtwoord"), QStringLiteral("geheim"));
        clickAndWait("cmdOpslaan");
        QVERIFY(!m_form->isVisible());
        QVERIFY(contents(place(name + QStringLiteral(".ini"))).endsWith("[pws]\r\nP1=\r\n"));
    }
    // Two saves, each through a newly made frmOptions, give only one warning, so the fact that it
    // was shown outlives the form.
    QCOMPARE(m_boxes.boxes.size(), 1);
    QVERIFY(m_boxes.boxes[0].text.startsWith(QStringLiteral("Het wachtwoord is niet opgeslagen")));
    QCOMPARE(m_boxes.boxes[0].title, QStringLiteral("Werkplekpoort"));
    QCOMPARE(m_boxes.boxes[0].icon, BoxIcon::Warning);
}

void TestFrmOptions::escAndCloseBox()
{
    put(place(QStringLiteral("Thuis.ini")), "[Servers]\r\nS1=thuis\r\n");
    open(QStringLiteral("typed"));
    // Esc closes without saving. The main list is refreshed from the folder and its text is kept.
    QTest::keyClick(field("txtServer"), Qt::Key_Escape);
    QVERIFY(!m_form->isVisible());
    QCOMPARE(mainEntries(), (QStringList{"School", "Thuis"}));
    QCOMPARE(m_main.currentText(), QStringLiteral("typed"));

    // The close box leaves the main window's list as it was.
    QFile::remove(place(QStringLiteral("Thuis.ini")));
    open(QStringLiteral("typed"));
    m_form->close();
    QVERIFY(!m_form->isVisible());
    QCOMPARE(mainEntries(), (QStringList{"School", "Thuis"}));
    QVERIFY(m_boxes.boxes.isEmpty());
}

void TestFrmOptions::nothingToClickWhileTheKeyringWaits_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("Opslaan") << "cmdOpslaan";
    QTest::newRow("Verwijderen") << "cmdVerwijderen";
}

void TestFrmOptions::nothingToClickWhileTheKeyringWaits()
{
    QFETCH(QString, button);
    const bool save = button == QLatin1String("cmdOpslaan");
    m_store.reachable = false;
    open(QStringLiteral("School"));
    if (save) {
        typeName(QStringLiteral("Thuis"));
        typeInto(field("txtServer"), QStringLiteral("ssh.thuis.nl"));
        typeInto(field("txtWachtwoord"), QStringLiteral("geheim"));
    }
    // hold keeps the fake keyring's calls pending until release.
    m_store.hold();
    click(button.toLatin1().constData());
    const qsizetype calls = m_store.waiting(); // a removal also clears an older version's entry
    QVERIFY(calls >= 1);
    const qsizetype boxes = m_boxes.boxes.size(); // the removal's question

    // While a call is pending, every button, the name box and the fields are off.
    for (const char* name : {"cmdNieuw", "cmdVerwijderen", "cmdOpslaan", "cmdSluiten"})
        QVERIFY2(!find<QPushButton>(name)->isEnabled(), name);
    QVERIFY(!combo()->isEnabled());
    QVERIFY(!field("txtServer")->isEnabled());
    // A second click, Esc and the close box are all ignored: the form stays open and makes no new
    // call.
    click(button.toLatin1().constData());
    QTest::keyClick(m_form.get(), Qt::Key_Escape);
    m_form->close();
    QVERIFY(m_form->isVisible());
    QCOMPARE(m_store.waiting(), calls);
    QCOMPARE(m_boxes.boxes.size(), boxes); // the result comes with the keyring's answer

    // On release the action finishes: a save ends with the keyring warning and closes the form. A
    // removal deletes School.ini and leaves the form open.
    m_store.release();
    settle();
    QVERIFY(combo()->isEnabled());
    if (save) {
        QCOMPARE(m_boxes.boxes.size(), boxes + 1);
        QVERIFY(m_boxes.boxes.last().text.startsWith(
            QStringLiteral("Het wachtwoord is niet opgeslagen")));
        QVERIFY(!m_form->isVisible());
        QCOMPARE(m_main.currentText(), QStringLiteral("Thuis"));
        QCOMPARE(profileFiles(), (QStringList{"School.ini", "Thuis.ini"}));
    } else {
        QCOMPARE(m_boxes.boxes.size(), boxes);
        QVERIFY(m_form->isVisible());
        QCOMPARE(m_main.currentText(), QString());
        QCOMPARE(profileFiles(), QStringList());
    }
}

void TestFrmOptions::goneEditorHearsNoKeyring()
{
    m_store.reachable = false;
    open(QString());
    typeName(QStringLiteral("Thuis"));
    typeInto(field("txtServer"), QStringLiteral("ssh.thuis.nl"));
    typeInto(field("txtWachtwoord"), QStringLiteral("geheim"));
    m_store.hold();
    click("cmdOpslaan");
    QCOMPARE(m_store.waiting(), 1);
    // The form is destroyed while its keyring write is held. Releasing the call must not reach the
    // destroyed form.
    m_form.reset();
    m_store.release();

    // A later answer to a living caller comes; the one for the gone editor never does.
    QObject caller;
    Answer<PasswordStore::Read> later;
    // Waiting for this answer gives any answer meant for the destroyed editor time to show a box.
    m_store.read(QStringLiteral("Thuis"), &caller, later.callback());
    QTRY_COMPARE(later.calls, 1);
    QVERIFY(m_boxes.boxes.isEmpty());
    // Thuis.ini was written before the keyring call.
    QCOMPARE(profileFiles(), (QStringList{"School.ini", "Thuis.ini"}));
}

void TestFrmOptions::unsavedUntilThePasswordIsRead()
{
    // The hold comes before loading, so the password read stays pending.
    m_store.hold();
    m_main.setEditText(QStringLiteral("School"));
    m_form->Load(m_main.currentText());
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // The server comes from the file at once. The password field and Opslaan stay off until the
    // read answers.
    QCOMPARE(field("txtServer")->text(), QStringLiteral("ssh.school.nl"));
    QCOMPARE(field("txtWachtwoord")->text(), QString());
    QVERIFY(!field("txtWachtwoord")->isEnabled());
    QVERIFY(!find<QPushButton>("cmdOpslaan")->isEnabled());
    field("txtServer")->setFocus();
    QTest::keyClick(field("txtServer"), Qt::Key_Return); // the default button is off
    QCOMPARE(contents(place(QStringLiteral("School.ini"))), kSchoolFile);
    QVERIFY(m_boxes.boxes.isEmpty());

    m_store.release();
    // After the release the password fills in and the form is idle again.
    QTRY_COMPARE(field("txtWachtwoord")->text(), QStringLiteral("geheim"));
    QVERIFY(idle());

    // A read overtaken by a change of the name fills nothing in.
    m_store.hold();
    combo()->setFocus();
    // Backspace makes "Schoo", which has no file. 'l' restores School and starts a read, which is
    // held.
    QTest::keyClick(combo(), Qt::Key_Backspace);
    QTest::keyClick(combo(), 'l');
    QCOMPARE(field("txtServer")->text(), QStringLiteral("ssh.school.nl"));
    // 'x' makes the name unknown while that read is still pending.
    QTest::keyClick(combo(), 'x');
    QCOMPARE(m_store.waiting(), 1);
    // The form is idle with one call still pending, because the name it was for has gone.
    QVERIFY(idle());
    m_store.release();
    QObject caller;
    Answer<PasswordStore::Read> later;
    m_store.read(QStringLiteral("School"), &caller, later.callback());
    QTRY_COMPARE(later.calls, 1);
    // The late read fills in nothing, and the fields stay cleared for the unknown name.
    QCOMPARE(field("txtWachtwoord")->text(), QString());
    QCOMPARE(field("txtServer")->text(), QString());
}

void TestFrmOptions::changedLocationsAreSignalled_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("lists"); // each locationsChanged: "names|current"
    QTest::addColumn<QStringList>("texts"); // each locationTextChanged

    // Each list entry is the names joined by commas, then "|", then the current text.
    QTest::newRow("save a new location")
        << QStringList{"save:Thuis"} << QStringList{"School,Thuis|Thuis"} << QStringList{};
    // The list keeps the file's name, School, while current takes the typed case.
    QTest::newRow("save over a location in other case")
        << QStringList{"save:school"} << QStringList{"School|school"} << QStringList{};
    // A removal is reported on Sluiten as an empty list with an empty current text, plus a text
    // signal carrying "".
    QTest::newRow("remove, the list follows on Sluiten")
        << QStringList{"remove", "close"} << QStringList{"|"} << QStringList{""};
    // Renaming is a save under the new name followed by removing the old one. Each save or removal
    // gives one list signal.
    QTest::newRow("rename: save under the new name, remove the old")
        << QStringList{"save:Werk", "open:School", "remove", "close"}
        << QStringList{"School,Werk|Werk", "Werk|"} << QStringList{""};
}

void TestFrmOptions::changedLocationsAreSignalled()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, lists);
    QFETCH(QStringList, texts);
    open(QStringLiteral("School"));
    QSignalSpy listSpy(m_form.get(), &frmOptions::locationsChanged);
    QSignalSpy textSpy(m_form.get(), &frmOptions::locationTextChanged);
    for (const QString& step : std::as_const(steps)) {
        // The text after the colon is empty for "remove" and "close".
        const QString argument = step.section(u':', 1);
        if (step.startsWith(QLatin1String("save:"))) {
            typeName(argument);
            typeInto(field("txtServer"), QStringLiteral("ssh.nieuw.nl"));
            clickAndWait("cmdOpslaan");
            QVERIFY(!m_form->isVisible());
        } else if (step.startsWith(QLatin1String("open:"))) {
            open(argument);
        } else if (step == QLatin1String("remove")) {
            clickAndWait("cmdVerwijderen");
        } else {
            // Any step other than save, open and remove presses Sluiten.
            click("cmdSluiten");
        }
    }

    QStringList listsSeen;
    for (const QList<QVariant>& arguments : std::as_const(listSpy))
        listsSeen.append(arguments[0].toStringList().join(u',') + u'|' + arguments[1].toString());
    QStringList textsSeen;
    for (const QList<QVariant>& arguments : std::as_const(textSpy))
        textsSeen.append(arguments[0].toString());
    QCOMPARE(listsSeen, lists);
    QCOMPARE(textsSeen, texts);
}

// QTEST_MAIN makes a QApplication, which the widgets need.
QTEST_MAIN(TestFrmOptions)
#include "tst_frmoptions.moc"

void TestFrmOptions::enterPressesTheFocusedButton()
{
    open(QStringLiteral("School"));
    // Enter on a focused "Verwijderen" removes (after its question), it does not save.
    m_boxes.answers = {BoxAnswer::No};
    auto* remove = find<QPushButton>("cmdVerwijderen");
    remove->setFocus();
    QTest::keyClick(remove, Qt::Key_Return);
    // The removal's question is answered No before settle returns.
    settle();
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].icon, BoxIcon::Question);
    QVERIFY(m_boxes.boxes[0].text.contains(QStringLiteral("School")));
    // With No, the file is unchanged.
    QCOMPARE(contents(place(QStringLiteral("School.ini"))), kSchoolFile);

    // Enter in a field presses the default button, "Opslaan".
    m_boxes.boxes.clear();
    field("txtServer")->setFocus();
    typeInto(field("txtServer"), QStringLiteral("ssh.nieuw.nl"));
    // Enter in a field presses the default button, so the changed server is saved.
    QTest::keyClick(field("txtServer"), Qt::Key_Return);
    settle();
    QVERIFY(contents(place(QStringLiteral("School.ini"))).contains("ssh.nieuw.nl"));
}
