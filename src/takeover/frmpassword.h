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

    /// verbindenDeel2 goes on with the connect: with the password, or with "" on "Annuleren".
    frmPassword(Continue verbindenDeel2, QWidget* owner);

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
};
