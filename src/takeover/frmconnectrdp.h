#pragma once

#include <QDialog>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

/// The workstation list: pick a workstation and take it over.
class frmConnectRDP : public QDialog
{
    Q_OBJECT
public:
    explicit frmConnectRDP(QWidget* parent = nullptr);

    QLabel* imgNormal;
    QLabel* imgGreen;
    QLabel* Label1;
    QFrame* fraBezig;
    QLabel* lblWait;
    QComboBox* cboPCSelect;
    QPushButton* cmdVerbinden;
    QPushButton* cmdHelp;
    QPushButton* cmdGeavanceerd;
    QPushButton* cmdTerug;
    QPushButton* cmdAnnuleren;

    /// A take-over runs: the busy frame with text, and no control that would start another
    /// or change its choice ("Help" and "Sluiten" stay).
    void showBusy(const QString& text);
    /// The take-over has ended.
    void showIdle();

signals:
    /// "Terug" or Esc: back to the main window.
    void backRequested();
    /// "Sluiten": stop the forwards, then end the program.
    void closeRequested();
    /// The close box: end the program at once, forwards left as they are.
    void endRequested();
    /// The user came back to this window from another program (a remote desktop).
    void returned();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    /// Another program had the focus while this window was shown.
    bool m_away = false;
};
