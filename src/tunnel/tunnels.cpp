#include "tunnels.h"

#include "platform/sshtunnel.h"
#include "shell/shell.h"

#include <cmath>
#include <limits>

namespace
{

const QString Login = QStringLiteral("rdpuser");
constexpr quint16 WebTargetPort = 80;
constexpr quint16 DesktopTargetPort = 3389;
constexpr int CloseWaitMs = 1000;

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

quint16 PortNumber(const QString& text)
{
    const qint32 number = WholeNumber(text);
    return number > 0 && number <= 65535 ? quint16(number) : 0;
}

Tunnels::Tunnels(Shell& shell, const ConnectValues& current, const QString& knownHostsPath,
                 QObject* parent)
    : QObject(parent), m_shell(shell), m_current(current), m_knownHostsPath(knownHostsPath)
{
}

Tunnels::~Tunnels() = default;

std::unique_ptr<SshTunnel> Tunnels::makeTunnel(Kind kind)
{
    auto tunnel = std::make_unique<SshTunnel>(m_knownHostsPath);
    connect(tunnel.get(), &SshTunnel::hostKeyUnknown, this,
            [this, kind](const QString& question) { emit hostKeyUnknown(kind, question); });
    connect(tunnel.get(), &SshTunnel::hostKeyChanged, this,
            [this, kind](const QString& warning) { emit hostKeyChanged(kind, warning); });
    return tunnel;
}

SshTunnel& Tunnels::WebTunnel()
{
    if (!m_webTunnel)
        m_webTunnel = makeTunnel(Kind::Web);
    return *m_webTunnel;
}

SshTunnel& Tunnels::DesktopTunnel()
{
    if (!m_desktopTunnel)
        m_desktopTunnel = makeTunnel(Kind::Desktop);
    return *m_desktopTunnel;
}

void Tunnels::answerHostKey(Kind tunnel, bool trust)
{
    (tunnel == Kind::Web ? WebTunnel() : DesktopTunnel()).answerHostKey(trust);
}

void Tunnels::OpenWebTunnel(quint16 port)
{
    WebTunnel().SetTargetPort(WebTargetPort);
    WebTunnel().SetTargetHost(QStringLiteral("localhost"));
    StartTunnel(WebTunnel(), port);
}

void Tunnels::OpenDesktopTunnel(quint16 port, const QString& ip)
{
    DesktopTunnel().SetTargetPort(DesktopTargetPort);
    DesktopTunnel().SetTargetHost(ip);
    StartTunnel(DesktopTunnel(), port);
}

void Tunnels::StartTunnel(SshTunnel& tunnel, quint16 port)
{
    if (tunnel.IsListening())
        return;
    tunnel.SetServerHost(m_current.CurrentServer);
    tunnel.SetServerPort(PortNumber(m_current.CurrentPort));
    tunnel.SetLogin(Login);
    tunnel.SetPassword(m_current.CurrentPassword);
    tunnel.StartListening(port);
}

void Tunnels::StopTunnel(SshTunnel& tunnel)
{
    if (tunnel.IsListening() && !tunnel.StopListening())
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
