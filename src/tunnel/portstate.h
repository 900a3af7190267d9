#pragma once

#include "tunnel/localports.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class Shell;
class TcpTable;

/// The two local ports of the forwards and whether the last look at the TCP table found
/// them listening. One per run; the diagnostics window shows its table.
class PortState : public QObject
{
    Q_OBJECT

public:
    PortState(Shell& shell, TcpTable& table);

    /// Local listen port of the desktop forward, decimal text; "" when none is free.
    QString PCpoort;
    /// Local listen port of the web forward, decimal text; "" when none is free.
    QString PHPpoort;
    /// Set only by CheckListening.
    bool pcPortActive = false;
    bool phpPortActive = false;

    /// The TCP table as last reloaded.
    const QList<SocketRow>& rows() const { return m_rows; }
    /// Reads the TCP table anew.
    void Reload();
    /// Reloads the table and sets pcPortActive and phpPortActive.
    void CheckListening();

    /// True when some row of the table as last reloaded has this local port text.
    bool portInList(const QString& portNumber) const;
    /// The first free port from port on, in the table as last reloaded; "" when none is
    /// left up to 65535: the caller then shows NoFreePortMessage().
    QString NextFreePort(const QString& port) const;

    /// Startup choice of PCpoort and PHPpoort from the "Tunnel" setting of the settings
    /// file (written as 40000 when missing). Returns the problems to show, in their order;
    /// when no free pair is left both ports are "".
    QStringList ChooseLocalPorts(const QString& settingsFile);

signals:
    void reloaded();

private:
    Shell& m_shell;
    TcpTable& m_table;
    QList<SocketRow> m_rows;
};
