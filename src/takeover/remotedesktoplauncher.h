#pragma once

#include "takeover/rdpcertificates.h"

#include <QString>
#include <functional>
#include <optional>

class QWidget;
class Shell;

/// Starts FreeRDP's client against the desktop forward: finds the client, checks the
/// workstation's certificate against the one the user trusts for that workstation, asks a
/// login where the workstation demands one, and starts the client without waiting for it.
/// Every failure is told to the user here.
class RemoteDesktopLauncher
{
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
    /// its name; stored is the Resolution setting.
    void LaunchRemoteDesktop(const QString& server, const QString& workstation, quint16 PCpoort,
                             const QString& stored);

private:
    bool trusted(const QString& server, const QString& workstation, const QString& fingerprint);
    void warn(const QString& text) const;

    const Shell& m_shell;
    QString m_programFolder;
    RdpCertificates m_certificates;
    QWidget* m_window;
    LoginPrompt m_prompt;
};
