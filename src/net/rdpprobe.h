#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class Clock;

/// What a remote desktop server tells before any login: whether it demands network level
/// authentication (NLA) and which TLS certificate it shows.
struct RdpServerInfo {
    enum class Outcome {
        Answered, ///< the fields below are filled
        NoAnswer, ///< no connection, no or no valid answer within the time
        NoTls,    ///< the server offers only the old RDP security, no certificate to check
    };
    Outcome outcome = Outcome::NoAnswer;
    bool nlaRequired = false;
    /// SHA-256 of the certificate (DER), lower-case hex pairs joined by ":".
    QString fingerprint;
    /// For NoAnswer: what went wrong, for the user.
    QString problem;
};

/// Asking a remote desktop server what it tells before any login, as the launcher sees it.
/// RdpProbe does the work; the launcher's tests answer in its place.
class RdpProbing : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// Starts a probe; finished() follows, later. A running probe is dropped first.
    virtual void start(const QString& host, quint16 port, int timeoutMs = 10000) = 0;
    /// Drops the running probe at once; no finished() follows.
    virtual void cancel() = 0;

signals:
    void finished(const RdpServerInfo& info);
};

class RdpAttempt;

/// Asks the remote desktop server at host:port, within timeoutMs for each of at most two
/// connections, by the protocol's own negotiation and TLS handshake.
class RdpProbe : public RdpProbing
{
    Q_OBJECT
public:
    /// The time limits count on clock.
    explicit RdpProbe(Clock& clock, QObject* parent = nullptr);
    ~RdpProbe() override;

    void start(const QString& host, quint16 port, int timeoutMs = 10000) override;
    void cancel() override;

private:
    void startAttempt(quint32 protocols);
    void attemptEnded();

    Clock& m_clock;
    std::unique_ptr<RdpAttempt> m_attempt;
    QString m_host;
    quint16 m_port = 0;
    int m_timeoutMs = 0;
    bool m_nlaRequired = false;
};
