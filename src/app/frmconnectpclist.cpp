/*
 * Builds the main dialog from fixed design coordinates in twips and carries out the ConnectView
 * calls the connect flow makes. These cover locking and unlocking the controls, the "searching"
 * frame, a progress bar driven by a timer, and the green banner. Every way of closing the window,
 * whether the Sluiten button, Esc or the close box, becomes closeRequested while the dialog stays
 * open, so its owner decides what happens. An event filter on Image2 turns a double click into
 * hotSpotDoubleClicked.
 */
#include "frmconnectpclist.h"

#include "design/design.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

frmConnectPCList::frmConnectPCList(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    // Sizes are in twips: 6345 by 2385 twips gives a window of 423 by 159 pixels.
    designWindow(this, "frmConnectPCList", QStringLiteral("Zelvo Werkplekpoort"), 6345, 2385);

    imgNormal = banner(this, "imgNormal", NormalBanner);
    // Only the green banner is ever shown or hidden; imgNormal is never hidden in this file.
    imgGreen = banner(this, "imgGreen", GreenBanner);
    imgGreen->hide();

    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(twipsRect(360, 240, 495, 495));
    // The label has no click handling of its own; this filter catches its double clicks.
    Image2->installEventFilter(this);

    lblLocatie = new QLabel(QStringLiteral("Locatie:"), this);
    lblLocatie->setObjectName(QStringLiteral("lblLocatie"));
    lblLocatie->move(twips(120), twips(1360));

    cboProfiles = new QComboBox(this);
    cboProfiles->setObjectName(QStringLiteral("cboProfiles"));
    // The user may type a location that is not in the list, and NoInsert keeps that text out of
    // the list. locationText still returns it.
    cboProfiles->setEditable(true);
    cboProfiles->setInsertPolicy(QComboBox::NoInsert);
    cboProfiles->setGeometry(twipsRect(840, 1320, 3855, 315));
    labelFor(lblLocatie, cboProfiles);

    fraBezig = new QFrame(this);
    fraBezig->setObjectName(QStringLiteral("fraBezig"));
    // From y = 1180 with a height of 495, the frame covers the combo box's rows 1320 to 1635. The
    // filled background hides the combo box while the frame is shown.
    fraBezig->setGeometry(twipsRect(840, 1180, 3855, 495));
    fraBezig->setFrameShape(QFrame::NoFrame);
    fraBezig->setAutoFillBackground(true);
    auto* searching = new QLabel(QStringLiteral("Bezig met zoeken..."), fraBezig);
    searching->setGeometry(0, 0, fraBezig->width(), fraBezig->height());
    searching->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    fraBezig->hide();

    cmdVerbindingMaken = button(this, "cmdVerbindingMaken", QStringLiteral("Verbinden"),
                                twipsRect(4800, 1310, 1455, 325));
    // Being the default button lets Enter start a connect.
    cmdVerbindingMaken->setDefault(true);

    SearchProgressBar = new QProgressBar(this);
    SearchProgressBar->setObjectName(QStringLiteral("SearchProgressBar"));
    // Starting at 1 with one step every 250 ms, the bar reaches 65 after 64 ticks, about 16
    // seconds, and then stays full.
    SearchProgressBar->setRange(0, 65);
    SearchProgressBar->setValue(0);
    SearchProgressBar->setTextVisible(false);
    SearchProgressBar->setGeometry(twipsRect(120, 1730, 6180, 135));
    SearchProgressBar->setAccessibleName(QStringLiteral("Voortgang van het zoeken"));

    cmdHelp = button(this, "cmdHelp", QStringLiteral("Help"), twipsRect(120, 1970, 1455, 325));
    cmdOptions =
        button(this, "cmdOptions", QStringLiteral("Opties"), twipsRect(1680, 1970, 1455, 325));
    cmdSluiten =
        button(this, "cmdSluiten", QStringLiteral("Sluiten"), twipsRect(4800, 1970, 1455, 325));

    SearchProgressTimer.setInterval(250);
    connect(&SearchProgressTimer, &QTimer::timeout, this,
            &frmConnectPCList::SearchProgressTimer_Timer);
    // Sluiten is never locked by setBusy, so the window can be closed at any time.
    connect(cmdSluiten, &QPushButton::clicked, this, &frmConnectPCList::closeRequested);
}

QString frmConnectPCList::locationText() const
{
    return cboProfiles->currentText();
}

void frmConnectPCList::setIdle()
{
    lockControls(this, {cboProfiles, cmdVerbindingMaken, cmdOptions, cmdHelp}, false);
    fraBezig->hide();
    // Override cursors stack, so this loop undoes every one that was set, not just the last.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void frmConnectPCList::showSearching()
{
    fraBezig->show();
    // The repaint happens now, so the frame shows even if the work that follows blocks the event
    // loop.
    repaint();
}

void frmConnectPCList::startSearchProgress()
{
    // Starting at 1 rather than 0 makes the bar show some movement at once.
    SearchProgressBar->setValue(1);
    SearchProgressTimer.start();
}

void frmConnectPCList::stopSearchProgress()
{
    SearchProgressTimer.stop();
    SearchProgressBar->setValue(0);
}

void frmConnectPCList::showWakeBanner(bool green)
{
    imgGreen->setVisible(green);
}

void frmConnectPCList::setBusy()
{
    lockControls(this, {cboProfiles, cmdVerbindingMaken, cmdOptions, cmdHelp}, true);
}

void frmConnectPCList::SearchProgressTimer_Timer()
{
    // The bar stops at its maximum instead of wrapping. The timer keeps running until
    // stopSearchProgress.
    if (SearchProgressBar->value() < SearchProgressBar->maximum())
        SearchProgressBar->setValue(SearchProgressBar->value() + 1);
}

void frmConnectPCList::reject()
{
    // Overriding reject keeps Esc from closing the dialog.
    emit closeRequested(); // Esc
}

void frmConnectPCList::closeEvent(QCloseEvent* event)
{
    // The close is ignored, so the window stays open until the owner ends the program.
    event->ignore(); // the program decides how it ends
    emit closeRequested();
}

bool frmConnectPCList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Image2 && event->type() == QEvent::MouseButtonDblClick) {
        emit hotSpotDoubleClicked();
        // Returning true consumes the double click, so the label never receives it.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
