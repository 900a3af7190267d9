#pragma once

#include "net/rdpprobe.h"
#include "platform/clock.h"
#include "takeover/clientwatch.h"
#include "takeover/rdpcertificates.h"
#include "takeover/remotedesktoplaunching.h"

#include <QHash>
#include <QProcess>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;
class Shell;

/// Starts the remote desktop client (FreeRDP's, or mstsc on Windows) against the desktop forward:
/// finds the client and its version, checks the workstation's certificate against the one the user
/// trusts for that workstation, asks a login where the workstation demands one, and starts the
/// client. The clients it started are watched until they end; one that fails at its start is told.
/// Every failure is told to the user here.
class RemoteDesktopLauncher : public RemoteDesktopLaunching
{
    Q_OBJECT
public:
    struct Login {
        QString user;
        QString password;
    };
    using LoginAnswer = std::function<void(const std::optional<Login>& login)>;
    /// Asks the login for a workstation; answered gets nullopt when the user cancels. The
    /// answer comes later; it is dropped when the launch was cancelled meanwhile.
    using LoginPrompt = std::function<void(const QString& workstation, LoginAnswer answered)>;

    /// programFolder holds Zelvo.rdp; certificatesFile keeps the trusted certificates;
    /// settingsFile may name another client ([General] RdpClient, a name or a full path).
    RemoteDesktopLauncher(const Shell& shell, QString programFolder, QString certificatesFile,
                          QString settingsFile, QWidget* window = nullptr);
    ~RemoteDesktopLauncher() override;

    /// Tests and other front ends may replace the login window.
    void setLoginPrompt(LoginPrompt prompt) { m_prompt = std::move(prompt); }
    /// Tests may replace the probe of the workstation's remote desktop.
    void setProbe(std::unique_ptr<RdpProbing> probe);

    void LaunchRemoteDesktop(const QString& server, const QString& workstation, quint16 PCpoort,
                             const QString& stored) override;
    void cancel() override;

    QString openDesktop() const override;
    void closeDesktop() override;

    /// Whether a client this launcher started still runs.
    bool clientRunning() const;
    /// Ends every client this launcher started.
    void stopClients();
    /// The last client started, as far as it is known yet.
    const ClientRecord& lastClient() const { return m_lastClient; }

private:
    enum class Step { Idle, Probing, AskingTrust, AskingVersion, AskingLogin, Starting };

    /// What one launch needs after the workstation has answered.
    struct Launch {
        QString server;
        QString workstation;
        QString port;
        QString stored;
        QString path;
        QString client;
        /// The workstation's answer to the probe.
        RdpServerInfo answer;
    };

    /// The client to start: chosen (a name on the search path or a full path), else the
    /// first of FreeRDP's clients on the search path; "" when there is none.
    static QString FindClient(const QString& chosen);
    void setStep(Step step);
    void probed(const RdpServerInfo& info);
    /// A certificate seen for the first time: the user decides.
    void askTrust();
    void trustAnswered(bool trusted);
    void askVersion();
    void versionAnswered();
    void askLogin();
    void start(const std::optional<Login>& login);
    void warn(const QString& text) const;
    void end();

    const Shell& m_shell;
    QString m_programFolder;
    RdpCertificates m_certificates;
    QString m_settingsFile;
    QWidget* m_window;
    LoginPrompt m_prompt;
    std::unique_ptr<RdpProbing> m_probe;
    QProcess m_versionQuery;
    ClockTimer m_versionLimit;
    /// Per client program: its version line and major version.
    QHash<QString, std::pair<QString, int>> m_versions;
    Launch m_launch;
    Step m_step = Step::Idle;
    /// Lives as long as one launch: the answers of its questions die with it.
    std::unique_ptr<QObject> m_attempt;
    std::vector<std::unique_ptr<ClientWatch>> m_clients;
    ClientRecord m_lastClient;
    /// closeDesktop() waits for its clients to end.
    bool m_closing = false;
};
