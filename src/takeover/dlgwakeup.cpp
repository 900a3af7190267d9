/*
 * Builds the wake-up window in twips and ties each WakeUpMonitor signal to its part of the window:
 * the row markers, the busy labels, the wake-signal text, the log, the elapsed time and the
 * progress bar. Start() prepares the monitor and shows the window modally. Each showEvent then
 * queues monitor.activate() for after the window is on screen. The button, Esc, the close box and
 * cancel() all go to monitor.cancel(). The window hides on the monitor's closed signal, and the
 * monitor's finished signal is passed on to callers registered through onEnded().
 */
#include "dlgwakeup.h"

#include "design/design.h"
#include "shell/messageboxes.h"
#include "shell/shell.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>

namespace
{

/// Three more lines of the log than the design's three (twips).
constexpr int LogGrowth = 720;

QPixmap marker(bool done)
{
    // Green for a finished step, grey for one still to come.
    return sharpPixmap(done ? QStringLiteral(":/marker-green.pam")
                            : QStringLiteral(":/marker-grey.pam"));
}

QLabel* boldLabel(QWidget* parent, const char* name, const QString& text, const QRect& place)
{
    // Starts from the control's own font, so only the weight changes.
    auto* label = control<QLabel>(parent, name, place);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setText(text);
    return label;
}

} // namespace

dlgWakeUp::dlgWakeUp(const Shell& shell, SchoolRequests& requests, const quint16& PHPpoort,
                     const QString& altPath, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      monitor(shell, requests, PHPpoort, altPath), m_shell(shell)
{
    // Taller than the design by LogGrowth, all of it for the log.
    designWindow(this, "dlgWakeUp", QStringLiteral("Werkstation overnemen"), 6570,
                 3195 + LogGrowth);

    // The three rows are 540 twips apart, at 0, 540 and 1080. Their text sits 120 twips lower than
    // their images.
    imgWakeSignal = control<QLabel>(this, "imgWakeSignal", twipsRect(120, 0, 480, 480));
    lblWakeSignal = boldLabel(this, "lblWakeSignal", QString(), twipsRect(720, 120, 4815, 255));
    lblWakeUpBusy =
        boldLabel(this, "lblWakeUpBusy", QStringLiteral("bezig"), twipsRect(5520, 120, 855, 255));
    imgHasIP = control<QLabel>(this, "imgHasIP", twipsRect(120, 540, 480, 480));
    lblHasIP = boldLabel(this, "lblHasIP", QStringLiteral("Het werkstation heeft zich gemeld..."),
                         twipsRect(720, 660, 4815, 255));
    lblHasIPBusy =
        boldLabel(this, "lblHasIPBusy", QStringLiteral("bezig"), twipsRect(5520, 660, 855, 255));
    imgHasRDP = control<QLabel>(this, "imgHasRDP", twipsRect(120, 1080, 480, 480));
    lblHasRDP = boldLabel(this, "lblHasRDP", QStringLiteral("Het werkstation is bereikbaar..."),
                          twipsRect(720, 1200, 4815, 255));
    lblHasPortBusy =
        boldLabel(this, "lblHasPortBusy", QStringLiteral("bezig"), twipsRect(5520, 1200, 855, 255));
    // The busy labels stay hidden until busyChanged() turns them on.
    for (QLabel* label : {lblWakeUpBusy, lblHasIPBusy, lblHasPortBusy}) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->hide();
    }
    for (QLabel* image : {imgWakeSignal, imgHasIP, imgHasRDP})
        image->setAlignment(Qt::AlignCenter);

    TimerProgressBar =
        control<QProgressBar>(this, "TimerProgressBar", twipsRect(120, 1680, 6375, 135));
    TimerProgressBar->setTextVisible(false);
    // The bar's range is the monitor's maximum, so progressChanged() values can be set as they
    // are.
    TimerProgressBar->setRange(0, WakeUpMonitor::ProgressMaximum);
    TimerProgressBar->setAccessibleName(QStringLiteral("Wachttijd"));
    StartupLog =
        control<QPlainTextEdit>(this, "StartupLog", twipsRect(120, 1920, 6375, 735 + LogGrowth));
    StartupLog->setReadOnly(true);
    StartupLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    StartupLog->setAccessibleName(QStringLiteral("Verloop van het opstarten"));
    lblTimeElapsed =
        control<QLabel>(this, "lblTimeElapsed", twipsRect(120, 2760 + LogGrowth, 1215, 255));
    CancelButton = button(this, "CancelButton", QStringLiteral("Annuleren"),
                          twipsRect(5280, 2760 + LogGrowth, 1215, 375));

    connect(CancelButton, &QPushButton::clicked, this, &dlgWakeUp::CancelButton_Click);
    // Every marker change replaces the whole pixmap of the row's image.
    connect(&monitor, &WakeUpMonitor::markerChanged, this,
            [this](WakeUpMonitor::Row r, bool done) { row(r)->setPixmap(marker(done)); });
    connect(&monitor, &WakeUpMonitor::busyChanged, this,
            [this](WakeUpMonitor::Row r, bool on) { busy(r)->setVisible(on); });
    connect(&monitor, &WakeUpMonitor::wakeSignalTextChanged, lblWakeSignal, &QLabel::setText);
    connect(&monitor, &WakeUpMonitor::logChanged, this, [this](const QString& log) {
        // The log's lines end in CR LF; the box shows them one per line.
        StartupLog->setPlainText(QString(log).remove(QLatin1Char('\r')));
    });
    connect(&monitor, &WakeUpMonitor::elapsedChanged, lblTimeElapsed, &QLabel::setText);
    connect(&monitor, &WakeUpMonitor::progressChanged, TimerProgressBar, &QProgressBar::setValue);
    // Closing only hides the window; the outcome reaches callers through finished().
    connect(&monitor, &WakeUpMonitor::closed, this, &QDialog::hide);
    connect(&monitor, &WakeUpMonitor::finished, this, &dlgWakeUp::finished);
}

QLabel* dlgWakeUp::row(WakeUpMonitor::Row r) const
{
    // Any row other than WakeSignal and HasIP maps to the RDP row.
    return r == WakeUpMonitor::WakeSignal ? imgWakeSignal
           : r == WakeUpMonitor::HasIP    ? imgHasIP
                                          : imgHasRDP;
}

QLabel* dlgWakeUp::busy(WakeUpMonitor::Row r) const
{
    // Same mapping as row(), but for the busy labels.
    return r == WakeUpMonitor::WakeSignal ? lblWakeUpBusy
           : r == WakeUpMonitor::HasIP    ? lblHasIPBusy
                                          : lblHasPortBusy;
}

bool dlgWakeUp::Start(const QString& mac, const QString& name, bool poweredOff)
{
    // The monitor is prepared before the MAC check, so the caption is set even when nothing is
    // shown.
    monitor.prepare(mac, name, poweredOff);
    setWindowTitle(monitor.caption());
    if (mac.isEmpty()) {
        m_shell.ShowProblem(QStringLiteral("De juiste gegevens om het werkstation op te kunnen "
                                           "starten ontbreken.\r\n\r\nMeld dit aan uw ict-er."));
        return false;
    }
    // Modality is set before show(), so the window opens modal.
    setModal(true);
    show();
    // Shown again, a window keeps its old place in the stack: without this it could wait
    // behind the list window.
    raise();
    activateWindow();
    return true;
}

void dlgWakeUp::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Activation runs once the window is on the screen; the monitor runs it once per wait,
    // however often the window is shown again (restored from a minimised state).
    QTimer::singleShot(0, &monitor, [this] {
        if (isVisible())
            monitor.activate();
    });
}

void dlgWakeUp::reject()
{
    // Esc and the close box cancel, as the button does.
    CancelButton_Click();
}

void dlgWakeUp::CancelButton_Click()
{
    monitor.cancel();
}

void dlgWakeUp::cancel()
{
    CancelButton_Click();
}

void dlgWakeUp::onEnded(const QObject* context, Ended ended)
{
    // Each call adds one more connection. Qt removes it when context is destroyed.
    connect(this, &dlgWakeUp::finished, context, std::move(ended));
}
