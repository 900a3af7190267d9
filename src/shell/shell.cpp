/*
 * Shell's message helpers and the regional time format behind its debug stamps. DebugMessage
 * prefixes the text with the date and time from the shell's clock. ShowProblem also writes the
 * warning into the report of a running road and attaches the whole report to the box.
 */
#include "shell.h"

#include "platform/clock.h"
#include "shell/messageboxes.h"

#include <QLocale>
#include <QRegularExpression>

QString RegionalTime(const QTime& time)
{
    // The long form of some regions ends in a zone ("t", "tttt"); the rest is kept.
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b\\s*"));
    const QLocale locale;
    // The zone and the whitespace around it are removed, for example "HH:mm:ss t" becomes
    // "HH:mm:ss". The trim handles a zone that stood first.
    const QString format = locale.timeFormat(QLocale::LongFormat).remove(zone).trimmed();
    return locale.toString(time, format);
}

void Shell::DebugMessage(const QString& text, bool show) const
{
    if (!debugmode || !show)
        return;
    const QDateTime now = m_clock.now();
    const QString line = QLocale().toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         RegionalTime(now.time()) + QStringLiteral(": ") + text;
    m_boxes.tell(line, title(), BoxIcon::None);
}

void Shell::ShowNotice(const QString& text) const
{
    m_boxes.tell(text, QStringLiteral("Werkplekpoort"), BoxIcon::Information);
}

void Shell::ShowProblem(const QString& text) const
{
    // The step is added before the report text is taken, so the copied report ends with this
    // warning.
    if (m_report.isOpen())
        m_report.add(QStringLiteral("Melding: ") + text);
    m_boxes.tell(text, QStringLiteral("Werkplekpoort"), BoxIcon::Warning,
                 m_report.isOpen() ? m_report.text() : QString());
}
