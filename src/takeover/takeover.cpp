#include "takeover.h"

#include "platform/messageboxes.h"
#include "school/pclist.h"
#include "settings/ini.h"
#include "settings/settingspaths.h"
#include "shell/shell.h"
#include "takeover/dlgwakeup.h"
#include "takeover/frmconnectrdp.h"
#include "takeover/remotedesktoplauncher.h"
#include "tunnel/localports.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnelcheck.h"
#include "tunnel/tunnels.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>

void TakeOver::cmdVerbinden_Click()
{
    const QString line = m.list.cboPCSelect->currentText();
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    const QString chosen = space < 0 ? QString() : line.left(space);
    WriteIniValue(m.current.TiniPath, QStringLiteral("User"), QStringLiteral("LastPC"), chosen);

    const PCRecord* record = nullptr;
    for (const PCRecord& candidate : m.pcs.PCList) {
        if (candidate.Name == chosen) {
            record = &candidate;
            break;
        }
    }
    const int status = record ? record->Status : 0;
    if (status == 0) {
        m.shell.boxes().show(QStringLiteral("Het werkstation staat uit en kan niet worden "
                                            "aangezet."),
                             QStringLiteral("Werkplekpoort"), BoxIcon::Warning);
        return;
    }

    m.ports.PCpoort = m.ports.NextFreePort(m.ports.PCpoort);
    if (m.ports.PCpoort.isEmpty()) {
        m.shell.ShowProblem(NoFreePortMessage());
        return;
    }
    m.shell.DebugMessage(QStringLiteral("Status: ") + QString::number(status), false);
    m.shell.DebugMessage(QStringLiteral("Busy: ") + record->User, false);
    m.shell.DebugMessage(QStringLiteral("Mac: ") + record->Mac, false);
    m.shell.DebugMessage(QStringLiteral("Name: ") + record->Name, false);

    m.list.lblWait->setText(status == 1
                                ? QStringLiteral("Opstarten, dit kan enkele minuten duren...")
                                : QStringLiteral("Ogenblik geduld, bezig met overnemen..."));
    m.list.fraBezig->show();
    m.list.repaint();
    QCoreApplication::processEvents();

    WakeUpMonitor& monitor = m.wakeUp.monitor;
    monitor.PCPoweredOff = status == 1;
    monitor.clientMAC = record->Mac;
    monitor.clientName = record->Name;
    m.wakeUp.Start();
    if (m.shell.ending())
        return;

    QString message;
    const QString& outcome = monitor.CloseStatus;
    if (outcome == QLatin1String("error")) {
        m.shell.ShowProblem(monitor.ErrorMessage);
    } else if (outcome == QLatin1String("cancelled")) {
        message = QStringLiteral("Het overnemen is geannuleerd.");
    } else if (outcome == QLatin1String("timeout")) {
        message = QStringLiteral("Het overnemen van het werkstation is automatisch gestopt na ") +
                  QString::number(monitor.MaxWaitTime / 60.0) + QStringLiteral(" minuten.");
    } else if (outcome == QLatin1String("finished")) {
        if (monitor.clientIP.isEmpty())
            message = QStringLiteral("Geen antwoord ontvangen van het werkstation.");
        else
            ConnectDesktop();
    }
    if (m.shell.ending())
        return;
    if (!message.isEmpty())
        m.shell.boxes().show(message, QStringLiteral("Werkplekpoort"), BoxIcon::Warning);
    m.list.fraBezig->hide();
}

void TakeOver::ConnectDesktop()
{
    const QString& ip = m.wakeUp.monitor.clientIP;
    bool listening = false;
    for (int attempt = 0; attempt < 10 && !listening; ++attempt) {
        m.tunnels.OpenDesktopTunnel(PortNumber(m.ports.PCpoort), ip);
        if (!m.shell.Pause(150))
            return;
        m.ports.CheckListening();
        listening = m.ports.pcPortActive;
        if (!listening) {
            m.tunnels.StopTunnel(m.tunnels.DesktopTunnel());
            if (!m.shell.Pause(150))
                return;
        }
    }
    const QString verdict = m.check.CheckTunnel(QStringLiteral("rdp"));
    if (!verdict.isEmpty()) {
        const VerdictMessage tell = MessageForVerdict(verdict);
        if (tell.kind == VerdictMessage::Kind::Notice)
            m.shell.ShowNotice(tell.text);
        else if (tell.kind == VerdictMessage::Kind::Problem)
            m.shell.ShowProblem(tell.text);
        if (!tell.goOn)
            return;
    }
    m.launcher.LaunchRemoteDesktop(m.current.CurrentServer, m.wakeUp.monitor.clientName,
                                   m.ports.PCpoort,
                                   ReadIniValue(m.paths.SettingsFile, QStringLiteral("General"),
                                                QStringLiteral("Resolution")));
}
