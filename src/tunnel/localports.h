#pragma once

#include "platform/tcptable.h"

#include <QList>
#include <QString>

/// Shown when counting up from a port reaches past 65535 without finding a free one.
QString NoFreePortMessage();
/// Shown when the "Tunnel" setting is not a port number; 40000 is used instead.
QString BadTunnelMessage();

/// The first candidate port when the "Tunnel" setting does not give a usable one.
constexpr quint16 DefaultTunnelPort = 40000;

/// True when some row has this local port, in any state and on any local address.
/// Port 0 (none) is never in the list.
bool portInList(const QList<TcpRow>& rows, quint16 port);

/// The first port, counting up by one from port, that the rows do not hold; port itself
/// when it is free. 0 when counting would pass 65535 (show NoFreePortMessage()) or when
/// port is 0.
quint16 NextFreePort(const QList<TcpRow>& rows, quint16 port);

/// The "Tunnel" setting as a port, or 0 when it is not a whole number from 1 to 65535.
/// Leading zeros are allowed.
quint16 TunnelPort(const QString& tunnel);

struct LocalPorts {
    quint16 PCpoort = 0;
    quint16 PHPpoort = 0;
};

/// PCpoort: the first free port from firstPort on; PHPpoort: the first free port above
/// it. Both 0 when no such pair exists up to 65535.
LocalPorts ChoosePorts(const QList<TcpRow>& rows, quint16 firstPort);

struct PortActivity {
    bool pcPortActive = false;
    bool phpPortActive = false;
};

/// Whether each port is listening: the last row with that local port decides, whatever
/// its local address. Port 0 never listens.
PortActivity ListeningFlags(const QList<TcpRow>& rows, quint16 pcPort, quint16 phpPort);
