#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

/// Asks for the SSH password when the location has none stored. Created once and only
/// hidden afterwards; the field is emptied every time the prompt is shown.
class frmPassword : public QDialog
{
    Q_OBJECT
public:
    using Continue = std::function<void(const QString& password)>;

    /// verbindenDeel2 goes on with the connect; setIdle gives the main window its buttons back.
    frmPassword(Continue verbindenDeel2, std::function<void()> setIdle, QWidget* owner);

    QLabel* lblWachtwoord;
    QLineEdit* txtWachtwoord;
    QPushButton* cmdOk;
    QPushButton* cmdAnnuleren;

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void cmdOk_Click();
    void cmdAnnuleren_Click();

    Continue m_verbindenDeel2;
    std::function<void()> m_setIdle;
};
