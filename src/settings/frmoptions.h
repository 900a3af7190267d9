#pragma once

#include <QDialog>

class PasswordStore;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Shell;
struct SettingsPaths;

/// The location editor: create, change and remove locations, and set the first local port
/// (Tunnel). Shown modally; "Sluiten" refreshes the main window's location list.
class frmOptions : public QDialog
{
    Q_OBJECT

public:
    /// cboProfiles is the main window's location list.
    frmOptions(Shell& shell, PasswordStore& store, const SettingsPaths& paths,
               QComboBox& cboProfiles, QWidget* parent = nullptr);

    /// Fills the editor afresh from the files and the main window's location text; run
    /// before every showing.
    void Load();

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void cboEditProfiles_Change();
    void cboEditProfiles_Click();
    void cmdNieuw_Click();
    void cmdOpslaan_Click();
    void cmdVerwijderen_Click();
    void cmdSluiten_Click();

    void warn(const QString& text) const;
    bool isListed(const QString& name) const;

    Shell& m_shell;
    PasswordStore& m_store;
    const SettingsPaths& m_paths;
    QComboBox& m_cboProfiles;
};
