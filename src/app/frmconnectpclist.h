#pragma once

#include "takeover/connectview.h"

#include <QDialog>
#include <QTimer>

class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

/// The main window: pick a location (or type a server address) and connect.
class frmConnectPCList : public QDialog, public ConnectView
{
    Q_OBJECT
public:
    explicit frmConnectPCList(QWidget* parent = nullptr);

    QWidget& window() override { return *this; }
    QString locationText() const override;
    /// Buttons back on, busy frame away, normal mouse pointer: ready for a new connect.
    void setIdle() override;
    void setBusy() override;
    void showSearching() override;
    void startSearchProgress() override;
    void stopSearchProgress() override;
    void showWakeBanner(bool green) override;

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
