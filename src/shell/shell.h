#pragma once

#include "shell/roadreport.h"

#include <QString>
#include <QTime>

class Clock;
class MessageBoxes;

/// The small operations every part of the program uses: debug messages and the two
/// standard user messages.
class Shell
{
public:
    Shell(MessageBoxes& boxes, Clock& clock) : m_boxes(boxes), m_clock(clock), m_report(clock) {}

    static QString title() { return QStringLiteral("Zelvo Werkplekpoort"); }

    bool debugmode = false;

    /// Shows date, time, ": " and the text, only in debug mode and when show is set.
    void DebugMessage(const QString& text, bool show) const;
    /// Information box titled "Werkplekpoort".
    void ShowNotice(const QString& text) const;
    /// Warning box titled "Werkplekpoort"; while a road runs it offers to copy its report.
    void ShowProblem(const QString& text) const;

    MessageBoxes& boxes() const { return m_boxes; }
    Clock& clock() const { return m_clock; }
    /// The report of the road that runs or ran last. While a road runs, its warnings offer
    /// to copy it.
    RoadReport& report() const { return m_report; }

private:
    MessageBoxes& m_boxes;
    Clock& m_clock;
    // A log: every part that holds the shell adds to it.
    mutable RoadReport m_report;
};

/// The time of day as the user's regional settings write it, hours, minutes and seconds,
/// without a time zone.
QString RegionalTime(const QTime& time);
