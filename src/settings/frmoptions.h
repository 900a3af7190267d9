#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

class PasswordStore;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Shell;
struct SettingsPaths;
enum class SaveOutcome;

/// The location editor: create, change and remove locations, and set the first local port
/// (Tunnel). Shown modally; "Sluiten" hands the main window its refreshed location list.
/// While a save or removal waits for the keyring, the editor takes no input and cannot be
/// closed.
class frmOptions : public QDialog
{
    Q_OBJECT

public:
    frmOptions(Shell& shell, PasswordStore& store, const SettingsPaths& paths,
               QWidget* parent = nullptr);

    /// Fills the editor afresh from the files and the main window's location text; run
    /// before every showing.
    void Load(const QString& locationText);

    QLabel* Image1;
    QLabel* Label1;
    QComboBox* cboEditProfiles;
    QPushButton* cmdNieuw;
    QPushButton* cmdVerwijderen;
    QGroupBox* frmProfiel;
    QLabel* lblServer;
    QLineEdit* txtServer;
    QLabel* lblWachtwoord;
    QLineEdit* txtWachtwoord;
    QLabel* lblPoort;
    QLineEdit* txtPoort;
    QLabel* lblTunnel;
    QLineEdit* txtTunnel;
    QPushButton* cmdOpslaan;
    QPushButton* cmdSluiten;
    QLabel* lblVersion;
    QLabel* lblBeta;

signals:
    /// The main window's location list and its text: on "Sluiten" (also Esc) and after a
    /// save, which names the saved location.
    void locationsChanged(const QStringList& names, const QString& current);
    /// The main window's location text alone: emptied when its location was removed.
    void locationTextChanged(const QString& text);
    /// A location was saved and the window closed: the next step is to connect to it.
    void locationSaved();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    /// The load procedure, with the location text this editor keeps for the main window.
    void reload();
    void cboEditProfiles_Change();
    void cboEditProfiles_Click();
    void cmdNieuw_Click();
    void cmdOpslaan_Click();
    void save(const QString& name, const QString& port, const QString& tunnel);
    void cmdVerwijderen_Click();
    void remove(const QString& name);
    void cmdSluiten_Click();

    void saved(const QString& name, const QString& tunnel, SaveOutcome outcome);
    void removed(const QString& name, bool wasRemoved);

    /// Fills txtWachtwoord from the keyring; until then it cannot be saved.
    void readPassword(const QString& name, const QString& path);
    void cancelPasswordRead();
    /// A save or removal waits for the keyring.
    void setWaiting(bool waiting);
    void updateControls();

    void warn(const QString& text) const;
    /// Warns about a field's value and puts the cursor there.
    void refuseField(QLineEdit* field, const QString& text);
    bool isListed(const QString& name) const;

    Shell& m_shell;
    PasswordStore& m_store;
    const SettingsPaths& m_paths;
    QString m_locationText; // the main window's location text, as the editor leaves it
    std::unique_ptr<QObject> m_passwordRead; // while set, a password read is running
    bool m_waiting = false;
    QPointer<QWidget> m_focusBeforeWait;
};
