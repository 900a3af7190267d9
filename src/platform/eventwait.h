#pragma once

#include <QEventLoop>

/// One wait of the UI thread: window events run in a nested event loop until finish() is
/// called or the time limit passes. Ending the program (QCoreApplication::exit) quits every
/// event loop, and a wait begun after that returns at once; both are reported as
/// ProgramEnding, so that nothing goes on behind a program that is closing.
class EventWait
{
public:
    enum class End { Finished, TimedOut, ProgramEnding };

    /// Ends the running wait, or makes the next run() return at once.
    void finish();
    /// timeoutMs below 0: no limit; the limit stands still while a message box is open. User input is held back with ExcludeUserInputEvents.
    End run(int timeoutMs = -1, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

private:
    QEventLoop m_loop;
    bool m_finished = false;
    bool m_timedOut = false;
};
