#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

/// Another program that this program starts and watches until it ends: from an argument
/// list (never through a shell), in a session of its own so that it has no terminal to ask
/// on. Its standard output is dropped; the last lines of its standard error are kept.
/// A program still running when this object goes is stopped.
class WatchedProcess : public QObject
{
    Q_OBJECT
public:
    static constexpr int KeptLines = 64;
    static constexpr qsizetype LongestLine = 4096;

    explicit WatchedProcess(QObject* parent = nullptr);
    ~WatchedProcess() override;

    /// Starts program with arguments; input is written to its standard input, which is then
    /// closed. Either started() and later ended(), or failedToStart() follows.
    void start(const QString& program, const QStringList& arguments, const QByteArray& input);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    /// Asks the program to end (SIGTERM); ended() follows.
    void stop();
    /// Ends the program at once (SIGKILL; TerminateProcess on Windows); ended() follows.
    void kill();

    /// The last lines of its standard error, oldest first.
    const QStringList& errorLines() const { return m_lines; }

signals:
    void started();
    /// crashed: it ended by a signal, and exitCode means nothing.
    void ended(int exitCode, bool crashed);
    void failedToStart(const QString& why);

private:
    // The program gets a session of its own, without a terminal.
    static void startInOwnSession(QProcess& process);
    void readErrors();
    void keep(const QByteArray& line);

    QProcess m_process;
    QByteArray m_partial; // a line still without its end
    QStringList m_lines;
};
