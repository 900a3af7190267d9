#pragma once

#include <QString>
#include <functional>

class Clock;
class MessageBoxes;

/// The four small operations every part of the program uses: debug messages,
/// pauses that keep the windows alive, and the two standard user messages.
class Shell
{
public:
    Shell(MessageBoxes& boxes, Clock& clock) : m_boxes(boxes), m_clock(clock) {}

    static QString title() { return QStringLiteral("Zelvo Werkplekpoort"); }

    bool debugmode = false;

    /// Shows date, time, ": " and the text, only in debug mode and when show is set.
    void DebugMessage(const QString& text, bool show) const;
    /// Returns after at least ms milliseconds of the tick counter (or when it wraps),
    /// running window events all the while. Waits in an event loop; never spins.
    void Pause(double ms) const;
    /// Information box titled "Werkplekpoort", then the main window goes idle.
    void ShowNotice(const QString& text) const;
    /// Warning box titled "Werkplekpoort", then the main window goes idle.
    void ShowProblem(const QString& text) const;

    /// The main window registers how it goes back to idle.
    void setIdleHandler(std::function<void()> handler) { m_setIdle = std::move(handler); }

    MessageBoxes& boxes() const { return m_boxes; }
    Clock& clock() const { return m_clock; }

private:
    void becomeIdle() const;

    MessageBoxes& m_boxes;
    Clock& m_clock;
    std::function<void()> m_setIdle;
};
