#pragma once

#include <QByteArray>
#include <QString>

/// What a remote desktop server tells before any login: whether it demands network level
/// authentication (NLA) and which TLS certificate it shows.
struct RdpServerInfo {
    enum class Outcome {
        Answered, ///< the fields below are filled
        NoAnswer, ///< no connection, no or no valid answer within the time
        NoTls,    ///< the server offers only the old RDP security, no certificate to check
        Ended,    ///< the program is ending; nothing was learnt
    };
    Outcome outcome = Outcome::NoAnswer;
    bool nlaRequired = false;
    /// SHA-256 of the certificate (DER), lower-case hex pairs joined by ":".
    QString fingerprint;
    /// For NoAnswer: what went wrong, for the user.
    QString problem;
};

/// Asks the remote desktop server at host:port, within timeoutMs, by the protocol's own
/// negotiation and TLS handshake. Waits in an EventWait: windows stay alive, and the wait
/// ends (Outcome::Ended) when the program ends.
RdpServerInfo ProbeRdpServer(const QString& host, quint16 port, int timeoutMs = 10000);
