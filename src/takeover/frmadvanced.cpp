/*
 * A dialog for choosing the size of the remote desktop with a five-position slider. The choice is
 * stored as the slider position in the Resolution key of the General section of the settings file.
 * The constructor reads the stored position once, and the label follows the slider from then on.
 * Ok writes the position; Ok, Annuleren, Esc and the close box all hide the window and then run
 * the afterClose callback.
 */
#include "frmadvanced.h"

#include "design/design.h"
#include "settings/ini.h"

#include <QGroupBox>
#include <QSlider>

frmAdvanced::frmAdvanced(QString settingsFile, std::function<void()> afterClose, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_settingsFile(std::move(settingsFile)), m_afterClose(std::move(afterClose))
{
    designWindow(this, "frmAdvanced", QStringLiteral("Zelvo Werkplekpoort (Geavanceerd)"), 6345,
                 2385);
    Image1 = banner(this, "Image1", NormalBanner);
    Frame1 = control<QGroupBox>(this, "Frame1", twipsRect(120, 1150, 6135, 735));
    Frame1->setTitle(QStringLiteral("Kies de gewenste grootte van het externe bureaublad. "));
    Label2 = control<QLabel>(Frame1, "Label2", twipsRect(120, 320, 735, 255));
    Label2->setText(QStringLiteral("Kleiner"));
    // The slider starts 120 twips right of the design's 720, its right edge kept, so that it
    // leaves "Kleiner" whole in the desktop's fonts.
    Slider1 = control<QSlider>(Frame1, "Slider1", twipsRect(840, 260, 2055, 375));
    Slider1->setOrientation(Qt::Horizontal);
    // Positions 0 to 4 match the cases of ResolutionText().
    Slider1->setRange(0, 4);
    Slider1->setPageStep(1);
    Slider1->setTickPosition(QSlider::TicksBelow);
    Slider1->setAccessibleName(QStringLiteral("Grootte van het externe bureaublad"));
    Label3 = control<QLabel>(Frame1, "Label3", twipsRect(3000, 320, 735, 255));
    Label3->setText(QStringLiteral("Groter"));
    lblResolution = control<QLabel>(Frame1, "lblResolution", twipsRect(3720, 320, 2055, 255));
    lblResolution->setAlignment(Qt::AlignCenter);
    cmdDone = button(this, "cmdDone", QStringLiteral("Ok"), twipsRect(3240, 1970, 1455, 325));
    cmdDone->setDefault(true);
    cmdAnnuleren =
        button(this, "cmdAnnuleren", QStringLiteral("Annuleren"), twipsRect(4800, 1970, 1455, 325));

    // Load: the stored size once per run; afterwards the slider stays where it was left.
    Slider1->setValue(StoredPosition(
        ReadIniValue(m_settingsFile, QStringLiteral("General"), QStringLiteral("Resolution"))));
    // The value was set before the signal is connected, so the label is filled by this direct
    // call.
    Slider1_Scroll();

    connect(Slider1, &QSlider::valueChanged, this, &frmAdvanced::Slider1_Scroll);
    connect(cmdDone, &QPushButton::clicked, this, &frmAdvanced::cmdDone_Click);
    connect(cmdAnnuleren, &QPushButton::clicked, this, &frmAdvanced::cmdAnnuleren_Click);
}

QString frmAdvanced::ResolutionText(int position)
{
    switch (position) {
    case 0:
        return QStringLiteral("640 x 480");
    case 1:
        return QStringLiteral("800 x 600");
    case 2:
        return QStringLiteral("1024 x 768");
    case 3:
        return QStringLiteral("1280 x 960");
    case 4:
        return QStringLiteral("Volledig scherm");
    default:
        // Out of range gives an empty text, and Slider1_Scroll() then keeps the label as it was.
        return {};
    }
}

int frmAdvanced::StoredPosition(const QString& stored)
{
    bool ok = false;
    const int position = stored.toInt(&ok);
    // "3" gives 3, while "7", "" or "x" give 1, which is 800 x 600.
    return ok && position >= 0 && position <= 4 ? position : 1;
}

void frmAdvanced::Slider1_Scroll()
{
    const QString text = ResolutionText(Slider1->value());
    if (!text.isEmpty())
        lblResolution->setText(text);
}

void frmAdvanced::cmdDone_Click()
{
    // The position number is stored, not the size text.
    WriteIniValue(m_settingsFile, QStringLiteral("General"), QStringLiteral("Resolution"),
                  QString::number(Slider1->value()));
    // Ok then closes as Annuleren does, so afterClose runs after the write.
    cmdAnnuleren_Click();
}

void frmAdvanced::cmdAnnuleren_Click()
{
    hide();
    // An empty callback is allowed and is skipped.
    if (m_afterClose)
        m_afterClose();
}

void frmAdvanced::reject()
{
    cmdAnnuleren_Click(); // Esc and the close box
}
