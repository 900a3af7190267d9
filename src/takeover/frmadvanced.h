#pragma once

#include <QDialog>
#include <functional>

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

/// The size of the remote desktop: four window sizes or full screen, stored as the
/// slider position in settings.ini [General] Resolution.
class frmAdvanced : public QDialog
{
    Q_OBJECT
public:
    /// afterClose runs when the window closes (the list window puts its focus on
    /// "Overnemen").
    frmAdvanced(QString settingsFile, std::function<void()> afterClose, QWidget* parent = nullptr);

    QLabel* Image1;
    QGroupBox* Frame1;
    QLabel* Label2;
    QSlider* Slider1;
    QLabel* Label3;
    QLabel* lblResolution;
    QPushButton* cmdDone;
    QPushButton* cmdAnnuleren;

    /// The text for a slider position; "" for none of 0 to 4.
    static QString ResolutionText(int position);
    /// The slider position for the stored text: a whole number from 0 to 4, else 1.
    static int StoredPosition(const QString& stored);

protected:
    void reject() override;

private:
    void Slider1_Scroll();
    void cmdDone_Click();
    void cmdAnnuleren_Click();

    QString m_settingsFile;
    std::function<void()> m_afterClose;
};
