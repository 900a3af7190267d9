#pragma once

#include <QDialog>
#include <QTimer>

class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

/// The main window: pick a location (or type a server address) and connect.
class frmConnectPCList : public QDialog
{
    Q_OBJECT
public:
    explicit frmConnectPCList(QWidget* parent = nullptr);

    /// Buttons back on, busy frame away: the window is ready for a new connect.
    void setIdle();
    /// Buttons off while a connect runs; "Sluiten" always stays usable.
    void setBusy();

    QLabel* imgNormal;
    QLabel* imgGreen;
    QLabel* Image2;
    QLabel* lblLocatie;
    QComboBox* cboProfiles;
    QFrame* fraBezig;
    QPushButton* cmdVerbindingMaken;
    QProgressBar* SearchProgressBar;
    QPushButton* cmdHelp;
    QPushButton* cmdOptions;
    QPushButton* cmdSluiten;
    QTimer SearchProgressTimer;

    /// One tick of SearchProgressTimer: the bar moves on until it is full.
    void SearchProgressTimer_Timer();

    /// Members other windows read.
    QString altPath;
    QString TiniPath;

signals:
    /// Double click on the hidden hot spot in the banner.
    void hotSpotDoubleClicked();
    /// "Sluiten", Esc or the close box: the program ends.
    void closeRequested();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
