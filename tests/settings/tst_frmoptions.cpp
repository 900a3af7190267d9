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
#include <QTemporaryDir>
#include <QTest>

namespace
{

const QString kNeedBoth =
    QStringLiteral("U dient in ieder geval een profielnaam en een serveradres in te vullen.");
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
    void removeLocation_data();
    void removeLocation();
    void removeWithoutFile();
    void oldScrambledPasswordMovesToKeyring();
    void emptyPasswordClearsTheKeyring();
    void withoutKeyringToldOnce();
    void escAndCloseBox();
    void enterPressesTheFocusedButton();

private:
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
    void open(const QString& mainText)
    {
        m_main.setEditText(mainText);
        m_form->Load();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    void typeName(const QString& name)
    {
        combo()->setFocus();
        combo()->setEditText(QString());
        QTest::keyClicks(combo(), name);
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
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("MyPlaces")));
    m_paths = {m_dir->filePath(QStringLiteral("MyPlaces")),
               m_dir->filePath(QStringLiteral("settings.ini"))};
    put(m_paths.SettingsFile, "[General]\r\nTunnel=40000\r\nLastServer=School\r\n");
    put(place(QStringLiteral("School.ini")), kSchoolFile);
    m_boxes = FakeMessageBoxes();
    m_store = FakePasswordStore();
    m_store.passwords.insert(QStringLiteral("school"), QStringLiteral("geheim"));
    m_shell = std::make_unique<Shell>(m_boxes, m_clock);
    m_main.clear();
    m_main.setEditable(true);
    m_form = std::make_unique<frmOptions>(*m_shell, m_store, m_paths, m_main);
}

void TestFrmOptions::cleanup()
{
    m_form.reset();
}

void TestFrmOptions::layout()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Zelvo Werkplekpoort (Opties)"));
    QCOMPARE(m_form->size(), QSize(423, 283));
    QCOMPARE(find<QLabel>("Image1")->geometry(), QRect(0, 0, 423, 71));
    QVERIFY(!find<QLabel>("Image1")->pixmap().isNull());
    QCOMPARE(combo()->geometry(), QRect(56, 80, 361, 21));
    QCOMPARE(find<QPushButton>("cmdNieuw")->geometry(), QRect(216, 104, 97, 22));
    QCOMPARE(find<QPushButton>("cmdVerwijderen")->text(), QStringLiteral("Verwijderen"));
    QCOMPARE(find<QGroupBox>("frmProfiel")->geometry(), QRect(8, 136, 409, 105));
    QCOMPARE(field("txtServer")->geometry(), QRect(80, 25, 321, 19));
    QCOMPARE(field("txtWachtwoord")->geometry(), QRect(80, 49, 321, 19));
    QCOMPARE(field("txtPoort")->geometry(), QRect(80, 73, 81, 19));
    QCOMPARE(field("txtTunnel")->geometry(), QRect(232, 73, 81, 19));
    QCOMPARE(field("txtWachtwoord")->echoMode(), QLineEdit::Password);
    QVERIFY(find<QPushButton>("cmdOpslaan")->isDefault());
    QCOMPARE(find<QPushButton>("cmdSluiten")->geometry(), QRect(320, 256, 97, 22));
    QCOMPARE(find<QLabel>("lblVersion")->text(), QStringLiteral("Versie: 2.8"));
    QCOMPARE(find<QLabel>("lblBeta")->text(), QString());
}

void TestFrmOptions::opensWithSavedLocation()
{
    open(QStringLiteral("school"));
    QCOMPARE(combo()->currentText(), QStringLiteral("school"));
    QCOMPARE(combo()->count(), 1);
    QCOMPARE(field("txtServer")->text(), QStringLiteral("ssh.school.nl"));
    QCOMPARE(field("txtWachtwoord")->text(), QStringLiteral("geheim"));
    QCOMPARE(field("txtPoort")->text(), QStringLiteral("2222"));
    QCOMPARE(field("txtTunnel")->text(), QStringLiteral("40000"));
    QCOMPARE(find<QGroupBox>("frmProfiel")->title(), QStringLiteral("school"));
    QVERIFY(m_boxes.boxes.isEmpty());
}

void TestFrmOptions::opensWithTypedAddress()
{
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
    typeName(QStringLiteral("SCHOO"));
    QCOMPARE(field("txtServer")->text(), QString()); // what was filled in is gone
    QTest::keyClick(combo(), 'L');
    QCOMPARE(combo()->currentText(), QStringLiteral("SCHOOL"));
    QCOMPARE(field("txtServer")->text(), QStringLiteral("ssh.school.nl"));
    QCOMPARE(find<QGroupBox>("frmProfiel")->title(), QStringLiteral("SCHOOL"));
    QTest::keyClick(combo(), Qt::Key_X);
    QCOMPARE(field("txtServer")->text(), QString());
    QCOMPARE(field("txtTunnel")->text(), QStringLiteral("40000"));
}

void TestFrmOptions::enterLoadsTheNamedLocation()
{
    open(QStringLiteral("School"));
    typeInto(field("txtServer"), QStringLiteral("changed"));
    combo()->setFocus();
    QTest::keyClick(combo(), Qt::Key_Return);
    QCOMPARE(field("txtServer")->text(), QStringLiteral("ssh.school.nl"));
    QVERIFY(m_form->isVisible()); // Enter here does not save
    QVERIFY(m_boxes.boxes.isEmpty());
    QCOMPARE(contents(place(QStringLiteral("School.ini"))), kSchoolFile);
}

void TestFrmOptions::createLocation()
{
    open(QStringLiteral("School"));
    click("cmdNieuw");
    QCOMPARE(combo()->currentText(), QString());
    QCOMPARE(field("txtServer")->text(), QString());
    typeName(QStringLiteral("Thuis"));
    typeInto(field("txtServer"), QStringLiteral("ssh.thuis.nl"));
    typeInto(field("txtWachtwoord"), QStringLiteral(u"pw€"));
    typeInto(field("txtPoort"), QStringLiteral("22"));
    typeInto(field("txtTunnel"), QStringLiteral("41000"));
    click("cmdOpslaan");

    QVERIFY(m_boxes.boxes.isEmpty());
    QCOMPARE(contents(place(QStringLiteral("Thuis.ini"))),
             QByteArray("[General]\r\nServerPort=22\r\n[Servers]\r\nS1=ssh.thuis.nl\r\n"
                        "[pws]\r\nP1=\r\n"));
    QCOMPARE(m_store.passwords.value(QStringLiteral("thuis")), QStringLiteral(u"pw€"));
    QCOMPARE(contents(m_paths.SettingsFile),
             QByteArray("[General]\r\nTunnel=41000\r\nLastServer=School\r\n"));
    QVERIFY(!m_form->isVisible());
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
    put(place(QStringLiteral("Later.ini")), "[Servers]\r\nS1=later\r\n");
    open(QStringLiteral("Later"));
    typeName(QStringLiteral("school"));
    typeInto(field("txtServer"), QStringLiteral("ssh.nieuw.nl"));
    m_boxes.answers = {answer};
    click("cmdOpslaan");

    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].text, QStringLiteral("Wilt u dit profiel overschrijven?"));
    QCOMPARE(m_boxes.boxes[0].title, QStringLiteral("Werkplekpoort - Overschrijven"));
    QCOMPARE(m_boxes.boxes[0].icon, BoxIcon::Question);
    QVERIFY(m_boxes.boxes[0].buttons != BoxButtons::Ok);
    QVERIFY(!m_form->isVisible()); // closed either way
    QCOMPARE(mainEntries(), (QStringList{"Later", "School"}));
    QCOMPARE(profileFiles(), (QStringList{"Later.ini", "School.ini"}));
    if (answer == BoxAnswer::Yes) {
        // The one file of the location is rebuilt, its LastPC gone.
        QCOMPARE(contents(place(QStringLiteral("School.ini"))),
                 QByteArray("[General]\r\nServerPort=2222\r\n[Servers]\r\nS1=ssh.nieuw.nl\r\n"
                            "[pws]\r\nP1=\r\n"));
        QCOMPARE(m_main.currentText(), QStringLiteral("school"));
    } else {
        QCOMPARE(contents(place(QStringLiteral("School.ini"))), kSchoolFile);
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
    click("cmdOpslaan");
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].text, kNeedBoth);
    QCOMPARE(m_boxes.boxes[0].title, QStringLiteral("Werkplekpoort"));
    QCOMPARE(m_boxes.boxes[0].icon, BoxIcon::Warning);
    QVERIFY(m_form->isVisible());
    QCOMPARE(profileFiles(), QStringList{"School.ini"});
}

void TestFrmOptions::badNamesRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("button");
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
    const QString outside = m_dir->filePath(QStringLiteral("outside.ini"));
    put(outside, "[Servers]\r\nS1=keep\r\n");
    QVERIFY(QDir(m_paths.ProfilesFolder).mkdir(QStringLiteral("sub")));
    put(place(QStringLiteral("sub/School.ini")), "[Servers]\r\nS1=keep\r\n");
    const QByteArray settings = contents(m_paths.SettingsFile);
    open(QString());
    combo()->setEditText(name);
    typeInto(field("txtServer"), QStringLiteral("ssh.evil.nl"));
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
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files, QDir::Name),
             (QStringList{"outside.ini", "settings.ini"}));
    QCOMPARE(profileFiles(), QStringList{"School.ini"});
}

void TestFrmOptions::charactersTheFileCannotHold()
{
    open(QString());
    typeName(QStringLiteral("Polen"));
    typeInto(field("txtServer"), QStringLiteral(u"ssh.łódź.pl"));
    click("cmdOpslaan");
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].icon, BoxIcon::Warning);
    QVERIFY(m_boxes.boxes[0].text.contains(QStringLiteral("Windows-1252")));
    QCOMPARE(profileFiles(), QStringList{"School.ini"});
    QVERIFY(m_form->isVisible());
}

void TestFrmOptions::removeLocation_data()
{
    overwrite_data();
}

void TestFrmOptions::removeLocation()
{
    QFETCH(BoxAnswer, answer);
    put(place(QStringLiteral("Thuis.ini")), "[Servers]\r\nS1=thuis\r\n");
    open(QStringLiteral("School"));
    m_main.addItems({"School", "Thuis"});
    m_main.setEditText(QStringLiteral("School"));
    m_boxes.answers = {answer};
    click("cmdVerwijderen");

    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].text,
             QStringLiteral("Weet u zeker dat u het profiel School wilt verwijderen?"));
    QCOMPARE(m_boxes.boxes[0].title, QStringLiteral("Werkplekpoort"));
    QCOMPARE(m_boxes.boxes[0].icon, BoxIcon::Question);
    QVERIFY(m_form->isVisible());
    if (answer == BoxAnswer::No) {
        QCOMPARE(profileFiles(), (QStringList{"School.ini", "Thuis.ini"}));
        QVERIFY(m_store.passwords.contains(QStringLiteral("school")));
        QCOMPARE(combo()->currentText(), QStringLiteral("School"));
        return;
    }
    QCOMPARE(profileFiles(), QStringList{"Thuis.ini"});
    QVERIFY(m_store.passwords.isEmpty());
    QCOMPARE(combo()->currentText(), QString());
    QCOMPARE(combo()->count(), 1);
    QCOMPARE(m_main.currentText(), QString());
    QCOMPARE(contents(m_paths.SettingsFile),
             QByteArray("[General]\r\nTunnel=40000\r\nLastServer=\r\n"));
    QCOMPARE(mainEntries(), (QStringList{"School", "Thuis"})); // until "Sluiten"
    click("cmdSluiten");
    QVERIFY(!m_form->isVisible());
    QCOMPARE(mainEntries(), QStringList{"Thuis"});
    QCOMPARE(m_main.currentText(), QString());
}

void TestFrmOptions::removeWithoutFile()
{
    open(QStringLiteral("ssh.elders.nl"));
    combo()->setEditText(QStringLiteral("Nergens"));
    click("cmdVerwijderen");
    QVERIFY(m_boxes.boxes.isEmpty());
    QCOMPARE(combo()->currentText(), QStringLiteral("ssh.elders.nl")); // re-initialised
    QCOMPARE(profileFiles(), QStringList{"School.ini"});
}

void TestFrmOptions::oldScrambledPasswordMovesToKeyring()
{
    m_store.passwords.clear();
    put(place(QStringLiteral("School.ini")),
        "[General]\r\nServerPort=22\r\n[Servers]\r\nS1=ssh.school.nl\r\n[PWS]\r\nP1=" +
            EncryptPassword(QStringLiteral("oud"), 4)->toLatin1() + "\r\n");
    open(QStringLiteral("School"));
    QCOMPARE(field("txtWachtwoord")->text(), QStringLiteral("oud"));
    click("cmdOpslaan"); // the fake answers Yes to the overwrite question
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(contents(place(QStringLiteral("School.ini"))),
             QByteArray("[General]\r\nServerPort=22\r\n[Servers]\r\nS1=ssh.school.nl\r\n"
                        "[pws]\r\nP1=\r\n"));
    QCOMPARE(m_store.passwords.value(QStringLiteral("school")), QStringLiteral("oud"));
}

void TestFrmOptions::emptyPasswordClearsTheKeyring()
{
    open(QStringLiteral("School"));
    field("txtWachtwoord")->clear();
    click("cmdOpslaan");
    QVERIFY(!m_store.passwords.contains(QStringLiteral("school")));
    QVERIFY(contents(place(QStringLiteral("School.ini"))).endsWith("[pws]\r\nP1=\r\n"));
}

void TestFrmOptions::withoutKeyringToldOnce()
{
    m_store.reachable = false;
    for (const QString& name : {QStringLiteral("Een"), QStringLiteral("Twee")}) {
        m_form = std::make_unique<frmOptions>(*m_shell, m_store, m_paths, m_main);
        open(QString());
        typeName(name);
        typeInto(field("txtServer"), QStringLiteral("ssh.school.nl"));
        typeInto(field("txtWachtwoord"), QStringLiteral("geheim"));
        click("cmdOpslaan");
        QVERIFY(!m_form->isVisible());
        QVERIFY(contents(place(name + QStringLiteral(".ini"))).endsWith("[pws]\r\nP1=\r\n"));
    }
    QCOMPARE(m_boxes.boxes.size(), 1);
    QVERIFY(m_boxes.boxes[0].text.startsWith(QStringLiteral("Het wachtwoord is niet opgeslagen")));
    QCOMPARE(m_boxes.boxes[0].title, QStringLiteral("Werkplekpoort"));
    QCOMPARE(m_boxes.boxes[0].icon, BoxIcon::Warning);
}

void TestFrmOptions::escAndCloseBox()
{
    put(place(QStringLiteral("Thuis.ini")), "[Servers]\r\nS1=thuis\r\n");
    open(QStringLiteral("typed"));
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
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].icon, BoxIcon::Question);
    QVERIFY(m_boxes.boxes[0].text.contains(QStringLiteral("School")));
    QCOMPARE(contents(place(QStringLiteral("School.ini"))), kSchoolFile);

    // Enter in a field presses the default button, "Opslaan".
    m_boxes.boxes.clear();
    field("txtServer")->setFocus();
    typeInto(field("txtServer"), QStringLiteral("ssh.nieuw.nl"));
    QTest::keyClick(field("txtServer"), Qt::Key_Return);
    QVERIFY(contents(place(QStringLiteral("School.ini"))).contains("ssh.nieuw.nl"));
}
