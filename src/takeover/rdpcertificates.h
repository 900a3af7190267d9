#pragma once

#include <QString>

/// The remote desktop certificates the user trusts, one per workstation of a school:
/// keyed by the SSH server and the workstation's name, never by the local port, which
/// changes from one take-over to the next.
class RdpCertificates
{
public:
    enum class Verdict { Known, New, Changed };

    explicit RdpCertificates(QString file) : m_file(std::move(file)) {}

    Verdict Check(const QString& server, const QString& workstation,
                  const QString& fingerprint) const;
    /// The fingerprint stored for the workstation, "" when none.
    QString Stored(const QString& server, const QString& workstation) const;
    /// Stores (or replaces) the workstation's fingerprint. False when the file cannot be
    /// written.
    bool Remember(const QString& server, const QString& workstation, const QString& fingerprint);

private:
    QString m_file;
};
