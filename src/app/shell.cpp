/*
 * Puts Shell's shared services into code: a debug box, a pause that keeps events running, and the
 * notice and problem boxes. The two user boxes afterwards call the idle handler the main window
 * registered and restore the mouse pointer.
 */
#include "shell.h"

#include "platform/clock.h"
#include "platform/messageboxes.h"

#include <QApplication>
#include <QEventLoop>
#include <QLocale>
#include <QTimer>

void Shell::DebugMessage(const QString& text, bool show) const
{
    if (!debugmode || !show)
        return;
    const QDateTime now = m_clock.now();
    const QLocale locale;
    const QString line = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         locale.toString(now.time(), QLocale::LongFormat) + QStringLiteral(": ") +
                         text;
    m_boxes.show(line, title(), BoxIcon::None);
}

void Shell::Pause(double ms) const
{
    // For example, with ms = 120 and start = 1000 the deadline is 1120. At now = 1090 the timer is
    // set to 31 ms, and the first tick after 1120 returns. If the counter drops below start, it
    // has wrapped, and the pause ends.
    const qint32 start = m_clock.tickCount();
    const double deadline = double(start) + ms;
    QEventLoop loop;
    QTimer wake;
    wake.setSingleShot(true);
    QObject::connect(&wake, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const qint32 now = m_clock.tickCount();
        if (double(now) > deadline || now < start)
            return;
        // Sleep in the event loop until the deadline is due; look again at least every
        // 50 ms, because the counter may jump or wrap.
        const double remaining = deadline - double(now) + 1.0;
        // The wait is bounded between 1 and 50 ms, so a timer of 0 never occurs and the counter is
        // read again at least every 50 ms.
        wake.start(int(qBound(1.0, remaining, 50.0)));
        loop.exec();
    }
}

void Shell::ShowNotice(const QString& text) const
{
    m_boxes.show(text, QStringLiteral("Werkplekpoort"), BoxIcon::Information);
    becomeIdle();
}

void Shell::ShowProblem(const QString& text) const
{
    m_boxes.show(text, QStringLiteral("Werkplekpoort"), BoxIcon::Warning);
    becomeIdle();
}

void Shell::becomeIdle() const
{
    // No handler is registered before the main window registers one, so only the cursor is
    // restored then.
    if (m_setIdle)
        m_setIdle();
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}
