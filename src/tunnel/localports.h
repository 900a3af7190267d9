#pragma once

#include "tunnel/sockettable.h"

#include <QList>
#include <QString>

/// Shown when counting up from a port reaches past 65535 without finding a free one.
QString NoFreePortMessage();
/// Shown when the "Tunnel" setting is not a port number; 40000 is used instead.
QString BadTunnelMessage();

/// The first candidate port when the "Tunnel" setting does not give a usable one.
inline QString DefaultTunnelPort()
{
    return QStringLiteral("40000");
}

/// True when some row's local port text equals portNumber exactly.
bool portInList(const QList<SocketRow>& rows, const QString& portNumber);

/// The first port, counting up by one from port, that the rows do not hold; port itself
/// when it is free. "" when counting would pass 65535 (show NoFreePortMessage()).
QString NextFreePort(const QList<SocketRow>& rows, const QString& port);

/// The "Tunnel" setting as a port in the list's form (decimal, no leading zeros), or ""
/// when it is not a whole number from 1 to 65535.
QString TunnelPort(const QString& tunnel);

struct LocalPorts {
    QString PCpoort;
    QString PHPpoort;
};

/// PCpoort: the first free port from firstPort on; PHPpoort: the first free port above
/// it. Both "" when no such pair exists up to 65535.
LocalPorts ChoosePorts(const QList<SocketRow>& rows, const QString& firstPort);

struct PortActivity {
    bool pcPortActive = false;
    bool phpPortActive = false;
};

/// Whether each port is listening: the last row with that local port decides, whatever
/// its local address.
PortActivity ListeningFlags(const QList<SocketRow>& rows, const QString& pcPort,
                            const QString& phpPort);
