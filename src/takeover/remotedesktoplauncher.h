#pragma once

#include "platform/rdpprobe.h"
#include "takeover/rdpcertificates.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QWidget;
class Shell;

/// Starts FreeRDP's client against the desktop forward: finds the client, checks the
/// workstation's certificate against the one the user trusts for that workstation, asks a
/// login where the workstation demands one, and starts the client without waiting for it.
/// Every failure is told to the user here.
class RemoteDesktopLauncher : public QObject
{
    Q_OBJECT
public:
    struct Login {
        QString user;
        QString password;
    };
    /// Asks the login for a workstation; nullopt when the user cancels.
    using LoginPrompt = std::function<std::optional<Login>(const QString& workstation)>;

    /// programFolder holds Zelvo.rdp; certificatesFile keeps the trusted certificates.
    RemoteDesktopLauncher(const Shell& shell, QString programFolder, QString certificatesFile,
                          QWidget* window = nullptr);

    /// Tests and other front ends may replace the login window.
    void setLoginPrompt(LoginPrompt prompt) { m_prompt = std::move(prompt); }

    /// The launch of one take-over. server names the school (the SSH server), workstation
    /// its name; stored is the Resolution setting. finished() follows, also after a failure.
    void LaunchRemoteDesktop(const QString& server, const QString& workstation, quint16 PCpoort,
                             const QString& stored);
    /// Stops a launch that waits for the workstation's answer; finished() does not follow.
    void cancel();

signals:
    void finished();

private:
    /// What one launch needs after the workstation has answered.
    struct Launch {
        QString server;
        QString workstation;
        QString port;
        QString stored;
        QString path;
        QString client;
    };

    void probed(const RdpServerInfo& info);
    void start(const RdpServerInfo& info);
    bool trusted(const QString& server, const QString& workstation, const QString& fingerprint);
    void warn(const QString& text) const;

    const Shell& m_shell;
    QString m_programFolder;
    RdpCertificates m_certificates;
    QWidget* m_window;
    LoginPrompt m_prompt;
    RdpProbe m_probe;
    Launch m_launch;
};
