/*
 * Builds the location editor and runs its load, save and remove flows against the location files
 * and the keyring. Every change of the location text clears the fields. When the text names a
 * listed location, the fields are filled from its file and a password read starts, and Opslaan
 * stays off until that read answers. Saving and removal check the input first and may ask the
 * user. They then wait on WriteLocation or RemoveLocation with the dialog disabled, and end by
 * refilling the list. The main window learns of changes only through the signals.
 */
#include "frmoptions.h"

#include "core/iniprofile.h"
#include "design/design.h"
#include "ini.h"
#include "platform/keychain.h"
#include "platform/program.h"
#include "profiles.h"
#include "settingspaths.h"
#include "shell/messageboxes.h"
#include "shell/shell.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>

namespace
{

// Title of every warning box and of the removal question.
const QString kTitle = QStringLiteral("Werkplekpoort");
const QString kGeneral = QStringLiteral("General");

const QString kNameAndServerNeeded =
    QStringLiteral("U dient in ieder geval een profielnaam en een serveradres in te vullen.");
const QString kBadName = QStringLiteral(
    "Deze locatienaam kan niet als bestandsnaam worden gebruikt.\n"
    "Gebruik letters, cijfers, spaties en gewone leestekens, maar niet \\ / : * ? \" < > | "
    "en niet \"..\".");
const QString kBadCharacters =
    QStringLiteral("Server, poort en tunnel mogen alleen West-Europese tekens (Windows-1252) "
                   "bevatten.");
const QString kNameTooLong =
    QStringLiteral("Deze locatienaam is te lang voor een bestandsnaam.\nKies een kortere naam.");
const QString kBadPort =
    QStringLiteral("'Poort' moet een geheel getal van 1 tot en met 65535 zijn, of leeg voor de "
                   "standaardpoort (22).");
const QString kBadTunnel =
    QStringLiteral("'Tunnel' moet een geheel getal van 1024 tot en met 65535 zijn.");
// Tunnel ports below this are refused; PortNumber's 0 for an empty or bad value falls below it
// too.
constexpr quint16 kLowestTunnelPort = 1024;
const QString kNotSaved = QStringLiteral("De locatie kon niet worden opgeslagen.\n"
                                         "Controleer of de map MyPlaces beschrijfbaar is.");
const QString kNoKeyring = QStringLiteral(
    "Het wachtwoord is niet opgeslagen, omdat de wachtwoordkluis van het systeem niet "
    "bereikbaar is.\nWerkplekpoort vraagt bij het verbinden om het wachtwoord.");

// Creates a plain-text label in parent at the given twips position.
QLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText); // the beta tag comes from the vendor's descriptor
    l->setText(text);
    l->setObjectName(QLatin1String(name));
    l->move(twips(left), twips(top));
    return l;
}

} // namespace

frmOptions::frmOptions(Shell& shell, PasswordStore& store, const SettingsPaths& paths,
                       QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_shell(shell), m_store(store), m_paths(paths)
{
    designWindow(this, "frmOptions", QStringLiteral("Zelvo Werkplekpoort (Opties)"), 6345, 4245);

    Image1 = banner(this, "Image1", NormalBanner);

    Label1 = label(this, "Label1", QStringLiteral("Locatie:"), 120, 1230);
    cboEditProfiles = control<QComboBox>(this, "cboEditProfiles", twipsRect(840, 1200, 5415, 315));
    // Editable so that a new name can be typed; NoInsert keeps Enter from adding the typed text to
    // the list, which only reload fills from the files.
    cboEditProfiles->setEditable(true);
    cboEditProfiles->setInsertPolicy(QComboBox::NoInsert);
    cboEditProfiles->setCompleter(nullptr); // a typed name must not be completed to another
    // The filter takes Enter in the location field (see eventFilter).
    cboEditProfiles->installEventFilter(this);
    labelFor(Label1, cboEditProfiles);

    cmdNieuw = button(this, "cmdNieuw", QStringLiteral("Nieuw"), twipsRect(3240, 1560, 1455, 325));
    cmdVerwijderen = button(this, "cmdVerwijderen", QStringLiteral("Verwijderen"),
                            twipsRect(4800, 1560, 1455, 325));

    frmProfiel = control<QGroupBox>(this, "frmProfiel", twipsRect(120, 2040, 6135, 1575));
    frmProfiel->setTitle(QStringLiteral("Locatie"));
    // The fields start 120 twips right of the design's 1200, their right edges kept, so that
    // "Wachtwoord:" fits before its field in the desktop's fonts.
    lblServer = label(frmProfiel, "lblServer", QStringLiteral("Server:"), 60, 420);
    txtServer = control<QLineEdit>(frmProfiel, "txtServer", twipsRect(1320, 375, 4695, 285));
    lblWachtwoord = label(frmProfiel, "lblWachtwoord", QStringLiteral("Wachtwoord:"), 60, 780);
    txtWachtwoord =
        control<QLineEdit>(frmProfiel, "txtWachtwoord", twipsRect(1320, 735, 4695, 285));
    txtWachtwoord->setEchoMode(QLineEdit::Password);
    txtWachtwoord->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // "*"
    lblPoort = label(frmProfiel, "lblPoort", QStringLiteral("Poort:"), 60, 1140);
    txtPoort = control<QLineEdit>(frmProfiel, "txtPoort", twipsRect(1320, 1095, 1095, 285));
    lblTunnel = label(frmProfiel, "lblTunnel", QStringLiteral("Tunnel:"), 2640, 1140);
    txtTunnel = control<QLineEdit>(frmProfiel, "txtTunnel", twipsRect(3480, 1095, 1215, 285));
    labelFor(lblServer, txtServer);
    labelFor(lblWachtwoord, txtWachtwoord);
    labelFor(lblPoort, txtPoort);
    labelFor(lblTunnel, txtTunnel);

    cmdOpslaan =
        button(this, "cmdOpslaan", QStringLiteral("Opslaan"), twipsRect(3240, 3840, 1455, 325));
    cmdOpslaan->setDefault(true);
    cmdSluiten =
        button(this, "cmdSluiten", QStringLiteral("Sluiten"), twipsRect(4800, 3840, 1455, 325));
    lblVersion = label(this, "lblVersion", QString(), 120, 3960);
    lblBeta = label(this, "lblBeta", QString(), 1200, 3960);

    // editTextChanged fires on each typed character and on setEditText, so each change refreshes
    // the fields; activated fires when an entry is picked.
    connect(cboEditProfiles, &QComboBox::editTextChanged, this,
            &frmOptions::cboEditProfiles_Change);
    connect(cboEditProfiles, &QComboBox::activated, this, &frmOptions::cboEditProfiles_Click);
    connect(cmdNieuw, &QPushButton::clicked, this, &frmOptions::cmdNieuw_Click);
    connect(cmdOpslaan, &QPushButton::clicked, this, &frmOptions::cmdOpslaan_Click);
    connect(cmdVerwijderen, &QPushButton::clicked, this, &frmOptions::cmdVerwijderen_Click);
    connect(cmdSluiten, &QPushButton::clicked, this, &frmOptions::cmdSluiten_Click);

    // Fills the editor once with an empty location text; Load repeats this with the main window's
    // text.
    reload();
}

void frmOptions::Load(const QString& locationText)
{
    // Kept so that reload, which also runs after saves and removals, can restore it.
    m_locationText = locationText;
    reload();
}

void frmOptions::reload()
{
    // Example: major 2 and minor 5 give "Versie: 2.5"; adjustSize then fits the label to the text.
    lblVersion->setText(QStringLiteral("Versie: ") + QString::number(Program::VersionMajor) + u'.' +
                        QString::number(Program::VersionMinor));
    lblVersion->adjustSize();
    {
        // What the refill selects on the way is replaced below, so its events are not run.
        const QSignalBlocker quiet(cboEditProfiles);
        // Refilling would otherwise fire editTextChanged for entries picked on the way; blocked,
        // the fields are filled once, by the call at the end.
        cboEditProfiles->clear();
        cboEditProfiles->setEditText(QString());
        cboEditProfiles->addItems(LoadProfileNames(m_paths.ProfilesFolder));
    }
    cboEditProfiles->setEditText(m_locationText);
    // Called explicitly, so the fields match the restored text whatever setEditText fired.
    cboEditProfiles_Change();
}

bool frmOptions::isListed(const QString& name) const
{
    // Case-insensitive, like LocationFilePath's lookup, so "school" counts as the listed "School".
    for (int i = 0; i < cboEditProfiles->count(); ++i) {
        if (cboEditProfiles->itemText(i).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void frmOptions::cboEditProfiles_Change()
{
    // A running read belongs to the previous text, so it is dropped before the fields clear;
    // otherwise its answer could show another location's password.
    cancelPasswordRead();
    txtServer->clear();
    txtWachtwoord->clear();
    txtPoort->clear();
    frmProfiel->setTitle(QString());
    // Only a listed name loads; a new name being typed leaves the fields empty for entry.
    if (isListed(cboEditProfiles->currentText()))
        cboEditProfiles_Click();
    // Tunnel is a program-wide setting in the settings file, so it is refilled whatever the text.
    txtTunnel->setText(ReadIniValue(m_paths.SettingsFile, kGeneral, QStringLiteral("Tunnel")));
}

void frmOptions::cboEditProfiles_Click()
{
    const QString name = cboEditProfiles->currentText();
    const QString path = LocationFilePath(m_paths.ProfilesFolder, name);
    // Empty for an invalid name; a listed name whose file is gone leaves the fields empty.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    // The same keys that WriteLocation writes: [Servers] S1 and [General] ServerPort.
    txtServer->setText(ReadIniValue(path, QStringLiteral("Servers"), QStringLiteral("S1")));
    txtPoort->setText(ReadIniValue(path, kGeneral, QStringLiteral("ServerPort")));
    frmProfiel->setTitle(name);
    readPassword(name, path);
}

void frmOptions::readPassword(const QString& name, const QString& path)
{
    // The read answers through this new object; assigning it deletes the context of any earlier
    // read.
    m_passwordRead = std::make_unique<QObject>();
    // Disables Opslaan and the password field until the answer comes.
    updateControls();
    LocationPassword(m_store, name, path, m_passwordRead.get(), [this](const QString& password) {
        txtWachtwoord->setText(password);
        m_passwordRead.release()->deleteLater(); // this answer runs inside it
        // release() has already cleared m_passwordRead, so this turns Opslaan and the password
        // field back on.
        updateControls();
    });
}

void frmOptions::cancelPasswordRead()
{
    // With no read running, the controls are left as they are.
    if (!m_passwordRead)
        return;
    m_passwordRead.reset();
    updateControls();
}

void frmOptions::cmdNieuw_Click()
{
    // Cancelled first, so a pending answer cannot refill the password of the location being left.
    cancelPasswordRead();
    txtServer->clear();
    txtWachtwoord->clear();
    txtPoort->clear();
    cboEditProfiles->setEditText(QString());
    frmProfiel->setTitle(QString());
}

void frmOptions::cmdOpslaan_Click()
{
    // The checks run in order and stop at the first failure: name and server present, a usable
    // file name, Windows-1252 text, then the two ports.
    const QString name = cboEditProfiles->currentText();
    if (txtServer->text().isEmpty() || name.isEmpty()) {
        warn(kNameAndServerNeeded);
        return;
    }
    if (!IsValidLocationName(name)) {
        warn(kBadName);
        return;
    }
    if (!FitsInFileName(name)) {
        warn(kNameTooLong);
        return;
    }
    // toWindows1252 gives no value when a character has no Windows-1252 code.
    if (!toWindows1252(txtServer->text()) || !toWindows1252(txtPoort->text()) ||
        !toWindows1252(txtTunnel->text())) {
        warn(kBadCharacters);
        return;
    }
    // Saved trimmed; empty means the default 22 when connecting (SshPortNumber).
    const QString port = txtPoort->text().trimmed();
    if (!port.isEmpty() && PortNumber(port) == 0) {
        refuseField(txtPoort, kBadPort);
        return;
    }
    const QString tunnel = txtTunnel->text().trimmed();
    // Example: "22" gives 22 and "70000" or "" give 0, all refused; "2222" passes.
    if (PortNumber(tunnel) < kLowestTunnelPort) {
        refuseField(txtTunnel, kBadTunnel);
        return;
    }
    // A new name saves at once; an existing one, matched case-insensitively, asks first, and No
    // closes the editor unsaved.
    if (!isListed(name))
        return save(name, port, tunnel);
    m_shell.boxes().ask(QStringLiteral("Wilt u dit profiel overschrijven?"),
                        QStringLiteral("Werkplekpoort - Overschrijven"), BoxButtons::YesNoDefaultNo,
                        this, [this, name, port, tunnel](BoxAnswer answer) {
                            if (answer == BoxAnswer::Yes)
                                save(name, port, tunnel);
                            else
                                cmdSluiten_Click();
                        });
}

void frmOptions::save(const QString& name, const QString& port, const QString& tunnel)
{
    // Disables input and drops any password read before the keyring work starts.
    setWaiting(true);
    // The password is taken from the field as shown; an empty one saves the location with no
    // password.
    WriteLocation(m_paths.ProfilesFolder, m_store, name,
                  Location{txtServer->text(), port, txtWachtwoord->text()}, this,
                  [this, name, tunnel](SaveOutcome outcome) { saved(name, tunnel, outcome); });
}

void frmOptions::saved(const QString& name, const QString& tunnel, SaveOutcome outcome)
{
    setWaiting(false);
    // On failure the tunnel is not written either, and the editor stays open with its input.
    if (outcome == SaveOutcome::Failed) {
        warn(kNotSaved);
        return;
    }
    WriteIniValue(m_paths.SettingsFile, kGeneral, QStringLiteral("Tunnel"), tunnel);
    // unavailableReported lives on the shared store, so this warning shows only once however many
    // saves lack the keyring.
    if (outcome == SaveOutcome::SavedWithoutPassword && !m_store.unavailableReported) {
        m_store.unavailableReported = true;
        warn(kNoKeyring);
    }

    // reload still uses the old text; the new name is set afterwards for the locationsChanged that
    // cmdSluiten_Click sends.
    reload();
    m_locationText = name;
    cmdSluiten_Click();
    emit locationSaved();
}

void frmOptions::cmdVerwijderen_Click()
{
    const QString name = cboEditProfiles->currentText();
    // An empty name passes here and ends in the reload below, since LocationFilePath gives "" for
    // it.
    if (!name.isEmpty() && !IsValidLocationName(name)) {
        warn(kBadName);
        return;
    }
    const QString path = LocationFilePath(m_paths.ProfilesFolder, name);
    // Nothing to remove: the editor refills and keeps its text.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return reload();
    m_shell.boxes().ask(QStringLiteral("Weet u zeker dat u het profiel ") + name +
                            QStringLiteral(" wilt verwijderen?"),
                        kTitle, BoxButtons::YesNoDefaultNo, this, [this, name](BoxAnswer answer) {
                            if (answer == BoxAnswer::Yes)
                                remove(name);
                            else
                                reload();
                        });
}

void frmOptions::remove(const QString& name)
{
    setWaiting(true);
    RemoveLocation(m_paths.ProfilesFolder, m_store, name, this,
                   [this, name](bool wasRemoved) { removed(name, wasRemoved); });
}

void frmOptions::removed(const QString& name, bool wasRemoved)
{
    setWaiting(false);
    // On success the location text is cleared in the editor, in the main window and in the stored
    // LastServer.
    if (wasRemoved) {
        cboEditProfiles->setEditText(QString());
        m_locationText.clear();
        emit locationTextChanged(m_locationText);
        WriteIniValue(m_paths.SettingsFile, kGeneral, QStringLiteral("LastServer"), QString());
    } else {
        warn(QStringLiteral("Het profiel ") + name +
             QStringLiteral(" kon niet worden verwijderd."));
    }
    // Either way the list is read afresh from the folder.
    reload();
}

void frmOptions::cmdSluiten_Click()
{
    // Closes first, then hands the main window the list read fresh from the folder and the kept
    // location text.
    done(QDialog::Accepted);
    emit locationsChanged(LoadProfileNames(m_paths.ProfilesFolder), m_locationText);
}

void frmOptions::setWaiting(bool waiting)
{
    if (waiting) {
        // Remembers the focus before the controls are disabled, since disabling moves it away.
        cancelPasswordRead();
        m_focusBeforeWait = focusWidget();
    }
    m_waiting = waiting;
    updateControls();
    // The QPointer is null if the focused widget was deleted in the meantime.
    if (!waiting && m_focusBeforeWait)
        m_focusBeforeWait->setFocus();
}

void frmOptions::updateControls()
{
    // Disabling frmProfiel also disables the fields inside it.
    for (QWidget* control : std::initializer_list<QWidget*>{cboEditProfiles, cmdNieuw,
                                                            cmdVerwijderen, cmdSluiten, frmProfiel})
        control->setEnabled(!m_waiting);
    // Also off during a password read, so the location is not saved before the read has filled the
    // field.
    cmdOpslaan->setEnabled(!m_waiting && !m_passwordRead);
    // Locked during the read, so typed text is not overwritten by its answer.
    txtWachtwoord->setEnabled(!m_passwordRead);
}

void frmOptions::warn(const QString& text) const
{
    m_shell.boxes().tell(text, kTitle, BoxIcon::Warning);
}

void frmOptions::refuseField(QLineEdit* field, const QString& text)
{
    warn(text);
    // Focus and selection let the user type over the refused value.
    field->setFocus();
    field->selectAll();
}

bool frmOptions::eventFilter(QObject* watched, QEvent* event)
{
    // Enter in the location field loads the named location (on key release) and does not
    // reach the default button.
    if (watched == cboEditProfiles &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Press and release are both swallowed so that neither reaches the default button; loading
        // on release runs once per keystroke.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (event->type() == QEvent::KeyRelease)
                cboEditProfiles_Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void frmOptions::keyPressEvent(QKeyEvent* event)
{
    // Esc is "Sluiten"; the close box only hides the editor.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // click() runs cmdSluiten_Click, so Esc also sends the list; while waiting, the disabled
        // button ignores it.
        cmdSluiten->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void frmOptions::reject()
{
    // While waiting, the close box and any other reject are ignored, so the dialog stays until the
    // keyring answers.
    if (!m_waiting)
        QDialog::reject();
}
