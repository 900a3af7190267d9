#pragma once

#include <QString>
#include <QStringList>

/// Why a FreeRDP client ended, as far as its exit status tells.
enum class ClientEnd {
    Normal,      ///< the user closed the window or logged off, or the session ended
    Login,       ///< the workstation refused the user name or password
    Security,    ///< the workstation wants another kind of security than was offered
    Certificate, ///< the workstation showed another certificate than the trusted one
    Connection,  ///< the connection failed or broke: the workstation or its login
    Other,
};

/// The cause behind a client's exit code (FreeRDP 2 and 3 share them); crashed: it
/// ended by a signal.
ClientEnd ClassifyClientExit(int exitCode, bool crashed);

/// What a FreeRDP exit code means, in a few Dutch words.
QString ClientExitMeaning(int exitCode);

/// The last error line of the client's standard error, without its time, thread and
/// category; else its last line; "" when it wrote nothing.
QString LastClientError(const QStringList& lines);

/// The message for a client that failed at its start; "" for a normal end.
QString ClientEndMessage(ClientEnd end, const QString& workstation, int exitCode,
                         const QString& lastError);
