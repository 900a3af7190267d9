#include "tunnels.h"

#include "platform/sshtunnel.h"
#include "shell/shell.h"

#include <cmath>
#include <limits>

namespace
{

const QString Login = QStringLiteral("rdpuser");
constexpr qint32 WebTargetPort = 80;
constexpr qint32 DesktopTargetPort = 3389;
constexpr qint32 CloseWaitMs = 1000;

} // namespace

qint32 WholeNumber(const QString& text)
{
    // The longest leading piece that reads as a decimal number: sign, digits, one point.
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed[end] == u'+' || trimmed[end] == u'-'))
        ++end;
    bool digits = false;
    bool point = false;
    for (; end < trimmed.size(); ++end) {
        const QChar c = trimmed[end];
        if (c.isDigit() && c.unicode() < 128) {
            digits = true;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digits)
        return 0;
    const double value = trimmed.left(end).toDouble();
    const double rounded = std::nearbyint(value); // ties to even, like the classic conversion
    if (rounded > std::numeric_limits<qint32>::max() ||
        rounded < std::numeric_limits<qint32>::min())
        return 0;
    return qint32(rounded);
}

Tunnels::Tunnels(Shell& shell, const ConnectValues& current, const QString& knownHostsPath)
    : m_shell(shell), m_current(current), m_knownHostsPath(knownHostsPath)
{
}

Tunnels::~Tunnels() = default;

SshTunnel& Tunnels::WebTunnel()
{
    if (!m_webTunnel)
        m_webTunnel = std::make_unique<SshTunnel>(m_shell.boxes(), m_knownHostsPath);
    return *m_webTunnel;
}

SshTunnel& Tunnels::DesktopTunnel()
{
    if (!m_desktopTunnel)
        m_desktopTunnel = std::make_unique<SshTunnel>(m_shell.boxes(), m_knownHostsPath);
    return *m_desktopTunnel;
}

void Tunnels::OpenWebTunnel(const QString& port)
{
    WebTunnel().SetTargetPort(WebTargetPort);
    WebTunnel().SetTargetHost(QStringLiteral("localhost"));
    StartTunnel(WebTunnel(), port);
}

void Tunnels::OpenDesktopTunnel(const QString& port, const QString& ip)
{
    DesktopTunnel().SetTargetPort(DesktopTargetPort);
    DesktopTunnel().SetTargetHost(ip);
    StartTunnel(DesktopTunnel(), port);
}

void Tunnels::StartTunnel(SshTunnel& tunnel, const QString& port)
{
    if (tunnel.IsListening() != 0)
        return;
    tunnel.SetServerHost(m_current.CurrentServer);
    tunnel.SetServerPort(WholeNumber(m_current.CurrentPort));
    tunnel.SetLogin(Login);
    tunnel.SetPassword(m_current.CurrentPassword);
    tunnel.StartListening(WholeNumber(port));
}

void Tunnels::StopTunnel(SshTunnel& tunnel)
{
    if (tunnel.IsListening() != 0 && tunnel.StopListening() != 1)
        return;
    tunnel.CloseAll(CloseWaitMs);
}

void Tunnels::AllowNewLogin()
{
    WebTunnel().AllowNewLogin();
    DesktopTunnel().AllowNewLogin();
}

void Tunnels::StopAll()
{
    StopTunnel(WebTunnel());
    StopTunnel(DesktopTunnel());
}
