#include "localports.h"

namespace
{

constexpr uint HighestPort = 65535;

} // namespace

QString NoFreePortMessage()
{
    return QStringLiteral("Er is geen vrije lokale poort gevonden: alle poorten vanaf de "
                          "tunnelpoort tot en met 65535 zijn in gebruik.\r\n"
                          "Kies onder Opties een lagere tunnelpoort en start Werkplekpoort "
                          "opnieuw.");
}

QString BadTunnelMessage()
{
    return QStringLiteral("De tunnelpoort in de instellingen is geen poortnummer van 1 tot en "
                          "met 65535.\r\n"
                          "Werkplekpoort gebruikt nu poort 40000; pas de tunnelpoort aan onder "
                          "Opties.");
}

bool portInList(const QList<SocketRow>& rows, const QString& portNumber)
{
    for (const SocketRow& row : rows) {
        if (row.localPort == portNumber)
            return true;
    }
    return false;
}

QString NextFreePort(const QList<SocketRow>& rows, const QString& port)
{
    QString candidate = port;
    while (portInList(rows, candidate)) {
        // Only a list text matches, and those are plain decimal numbers.
        const uint next = candidate.toUInt() + 1;
        if (next > HighestPort)
            return {};
        candidate = QString::number(next);
    }
    return candidate;
}

QString TunnelPort(const QString& tunnel)
{
    if (tunnel.isEmpty())
        return {};
    for (const QChar c : tunnel) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return {};
    }
    bool ok = false;
    const uint value = tunnel.toUInt(&ok);
    if (!ok || value < 1 || value > HighestPort)
        return {};
    return QString::number(value);
}

LocalPorts ChoosePorts(const QList<SocketRow>& rows, const QString& firstPort)
{
    const QString pc = NextFreePort(rows, firstPort);
    if (pc.isEmpty() || pc.toUInt() >= HighestPort)
        return {};
    const QString php = NextFreePort(rows, QString::number(pc.toUInt() + 1));
    if (php.isEmpty())
        return {};
    return {pc, php};
}

PortActivity ListeningFlags(const QList<SocketRow>& rows, const QString& pcPort,
                            const QString& phpPort)
{
    const QString listening = QStringLiteral("2( listening )");
    PortActivity result;
    for (const SocketRow& row : rows) {
        if (row.localPort == pcPort)
            result.pcPortActive = row.status == listening;
        if (row.localPort == phpPort)
            result.phpPortActive = row.status == listening;
    }
    return result;
}
