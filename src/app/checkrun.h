#pragma once

#include "school/pclist.h"
#include "school/schoolchannel.h"
#include "settings/profiles.h"
#include "settings/settingspaths.h"
#include "shell/messageboxes.h"
#include "shell/shell.h"
#include "takeover/connectroad.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnelcheck.h"
#include "tunnel/tunnels.h"

#include <QObject>
#include <QString>
#include <memory>

class PasswordStore;
class TcpTable;

/// `--check`: the connect road of a saved location without any window, up to the workstation
/// list, with the report as its result. It asks nothing: an unknown host key is reported and
/// not trusted, and the password must come from the keyring or the location. The forwards
/// take local ports of their own, so that it runs beside an open program.
class CheckRun : public QObject
{
    Q_OBJECT
public:
    struct Services {
        Clock& clock;
        PasswordStore& passwords;
        TcpTable& tcpTable;
    };

    /// The exit codes: the list arrived, the road failed, the location is unknown.
    enum Result { Arrived = 0, Failed = 1, UnknownLocation = 2 };

    CheckRun(Services services, const QString& dataFolder);
    ~CheckRun() override;

    /// Starts the check of the location; finished() follows, later.
    void start(const QString& location);
    const RoadReport& report() const { return m_shell.report(); }

signals:
    void finished(CheckRun::Result result);

private:
    void ended(const ConnectOutcome& outcome);
    void finish(Result result, const QString& last);

    /// Boxes that nobody sees: their text goes into the report and every question is
    /// answered "Nee".
    class ReportBoxes : public MessageBoxes
    {
    public:
        void open(const Box& box, const QObject* context, Answered answered) override;
        RoadReport* target = nullptr;
    };

    Services m_services;
    QString m_dataFolder;
    const QString m_altPath;
    ReportBoxes m_boxes;
    Shell m_shell;
    ConnectValues m_current;
    PortState m_ports;
    Tunnels m_tunnels;
    SchoolChannel m_channel;
    TunnelCheck m_check;
    PcsContext m_pcs;
    SettingsPaths m_paths;
    ConnectRoad m_road;
};
