/*
 * Drives one take-over through the steps kept in m_step: an optional question to close the open
 * desktop, closing it, the wait for the workstation, opening the desktop forward, and launching
 * the client. Each handler of a signal from the parts first checks that m_step is still the step
 * it belongs to, so a signal that comes late, after cancel() or after another step has begun, is
 * ignored. Every step is noted in the report begun by beginReport(). end() closes the report, sets
 * the list idle, restarts the list refresh and emits finished(); endEarly() does the same but
 * skips the refresh and finished().
 */
#include "takeover.h"

#include "school/pclist.h"
#include "settings/ini.h"
#include "settings/settingspaths.h"
#include "shell/messageboxes.h"
#include "shell/shell.h"
#include "ssh/sshtunnel.h"
#include "takeover/frmconnectrdp.h"
#include "takeover/pcline.h"
#include "takeover/pclistrefresh.h"
#include "takeover/remotedesktoplaunching.h"
#include "takeover/wakeupmonitor.h"
#include "takeover/workstationwait.h"
#include "tunnel/desktopforwardcheck.h"
#include "tunnel/forwardopener.h"
#include "tunnel/localports.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnelcheck.h"
#include "tunnel/tunnels.h"

#include <QComboBox>

namespace
{

/// How the wait for the workstation ended, as the report says it.
QString WakeUpEndText(WakeUpOutcome::End end)
{
    // Error has no return of its own, so it falls through to "fout", as would any value outside
    // the enum.
    switch (end) {
    case WakeUpOutcome::End::Finished:
        return QStringLiteral("klaar");
    case WakeUpOutcome::End::Timeout:
        return QStringLiteral("tijd verstreken");
    case WakeUpOutcome::End::Cancelled:
        return QStringLiteral("geannuleerd");
    case WakeUpOutcome::End::Error:
        break;
    }
    return QStringLiteral("fout");
}

/// The cause line before the text, as the connect road tells its failures.
QString withCause(const QString& cause, const QString& text)
{
    // An empty cause gives the text alone; otherwise a blank line separates the cause from the
    // text.
    return cause.isEmpty() ? text : cause + QStringLiteral("\r\n\r\n") + text;
}

} // namespace

TakeOver::TakeOver(Parts parts) : m(parts)
{
    // wakeUpEnded() acts on the outcome only while the take-over is in the WakingUp step.
    m.wakeUp.onEnded(this, [this](const WakeUpOutcome& outcome) { wakeUpEnded(outcome); });
    connect(&m.opener, &ForwardOpening::finished, this, &TakeOver::forwardOpened);
    connect(&m.opener, &ForwardOpening::noFreePort, this, [this] {
        // A missing free port only counts while the forward is being opened; the problem is shown
        // and the take-over ends.
        if (m_step != Step::OpeningForward)
            return;
        m.shell.ShowProblem(NoFreePortMessage());
        end();
    });
    // The launcher's finished() ends the take-over only while it is Launching, so a launch that
    // ends after cancel() changes nothing.
    connect(&m.launcher, &RemoteDesktopLaunching::finished, this, [this] {
        if (m_step == Step::Launching)
            end();
    });
    connect(&m.launcher, &RemoteDesktopLaunching::desktopClosed, this, &TakeOver::desktopClosed);
    connect(&m.list, &frmConnectRDP::returned, this, [this] {
        // When the list window returns and no take-over runs, the list is fetched again.
        if (!isRunning())
            m.refresh.start();
    });
    connect(&m.tunnels, &Tunnels::sessionStep, this,
            [this](Tunnels::Forward forward, const QString& step) {
                // Only the SSH steps of the desktop forward go into the report, and only while a
                // take-over runs.
                if (isRunning() && forward == Tunnels::Forward::Desktop)
                    note(QStringLiteral("SSH: ") + step);
            });
}

void TakeOver::start()
{
    // A press while a take-over runs does nothing.
    if (isRunning())
        return;
    // A running list refresh is stopped here; end() starts it again.
    m.refresh.cancel();
    const QString chosen = PCLineName(m.list.cboPCSelect->currentText());
    const QString open = m.launcher.openDesktop();
    const PCRecord* record = findRecord(chosen);
    // No question is asked when no desktop is open, when the chosen name is not in the list, or
    // when its status is 0; takeOverChosen() then goes on or tells the user why not.
    if (open.isEmpty() || !record || record->Status == 0) {
        beginReport(chosen);
        takeOverChosen(chosen);
        return;
    }
    // The desktop forward moves to the new workstation: the open desktop would break.
    m_chosen = chosen;
    // cancel() resets this object, which drops an answer that is still to come.
    m_question = std::make_unique<QObject>();
    setStep(Step::AskingToClose);
    m.shell.boxes().ask(
        QStringLiteral("Het bureaublad van %1 wordt gesloten als u %2 overneemt: er kan maar "
                       "één extern bureaublad tegelijk geopend zijn.\r\n\r\nWilt u doorgaan?")
            .arg(open, chosen),
        QStringLiteral("Werkplekpoort"), BoxButtons::YesNoDefaultNo, m_question.get(),
        [this](BoxAnswer answer) { closeAnswered(answer == BoxAnswer::Yes); });
}

const PCRecord* TakeOver::findRecord(const QString& name) const
{
    for (const PCRecord& candidate : m.pcs.PCList) {
        if (candidate.Name == name)
            return &candidate;
    }
    return nullptr;
}

void TakeOver::beginReport(const QString& chosen)
{
    m.shell.report().begin(QStringLiteral("Overnemen van \"%1\"").arg(chosen));
}

void TakeOver::closeAnswered(bool yes)
{
    // An answer that comes after the step moved on is ignored.
    if (m_step != Step::AskingToClose)
        return;
    // A No ends with finished() but without end(): no report was begun and the list was never made
    // busy, so the refresh is not restarted.
    if (!yes) {
        // Nothing changes: the desktop stays open, and no workstation is remembered.
        setStep(Step::Idle);
        emit finished();
        return;
    }
    const QString open = m.launcher.openDesktop();
    beginReport(m_chosen);
    note(QStringLiteral("Bureaublad van %1 sluiten").arg(open));
    m.list.showBusy(QStringLiteral("Het bureaublad van %1 wordt gesloten...").arg(open));
    setStep(Step::ClosingDesktop);
    // The road goes on in desktopClosed() once the launcher emits desktopClosed().
    m.launcher.closeDesktop();
}

void TakeOver::desktopClosed()
{
    // Only a close that this take-over asked for leads on to the take-over itself.
    if (m_step != Step::ClosingDesktop)
        return;
    note(QStringLiteral("Bureaublad gesloten"));
    takeOverChosen(m_chosen);
}

void TakeOver::takeOverChosen(const QString& chosen)
{
    // The choice is written as LastPC before any check, so a workstation that turns out to be off
    // is still remembered.
    WriteIniValue(m.current.TiniPath, QStringLiteral("User"), QStringLiteral("LastPC"), chosen);

    const PCRecord* record = findRecord(chosen);
    // A name missing from the list counts as status 0 and ends just below, so record is
    // dereferenced further on only when it exists.
    const int status = record ? record->Status : 0;
    note(QStringLiteral("Werkstation: status %1 (%2)")
             .arg(QString::number(status), StatusMeaning(quint8(status))));
    if (status == 0) {
        m.shell.ShowProblem(QStringLiteral("Het werkstation staat uit en kan niet worden "
                                           "aangezet."));
        endEarly();
        return;
    }

    m.ports.PCpoort = m.ports.NextFreePort(m.ports.PCpoort);
    // A result of 0 is taken as no free local port.
    if (m.ports.PCpoort == 0) {
        m.shell.ShowProblem(NoFreePortMessage());
        endEarly();
        return;
    }
    m.shell.DebugMessage(QStringLiteral("Status: ") + QString::number(status), false);
    m.shell.DebugMessage(QStringLiteral("Busy: ") + record->User, false);
    m.shell.DebugMessage(QStringLiteral("Mac: ") + record->Mac, false);
    m.shell.DebugMessage(QStringLiteral("Name: ") + record->Name, false);

    // Status 1 is the case in which the workstation must be woken; it is also passed as the third
    // argument of Start().
    m.list.showBusy(status == 1 ? QStringLiteral("Opstarten, dit kan enkele minuten duren...")
                                : QStringLiteral("Ogenblik geduld, bezig met overnemen..."));
    m_name = record->Name;
    setStep(Step::WakingUp);
    note(status == 1 ? QStringLiteral("Werkstation wekken en wachten")
                     : QStringLiteral("Wachten op het adres van het werkstation"));
    // When Start() refuses, the take-over ends at once.
    if (!m.wakeUp.Start(record->Mac, record->Name, status == 1))
        end();
}

void TakeOver::wakeUpEnded(const WakeUpOutcome& outcome)
{
    // An outcome that comes after cancel() or in another step is ignored.
    if (m_step != Step::WakingUp)
        return;
    note(QStringLiteral("Wachten beëindigd: %1, adres %2")
             .arg(WakeUpEndText(outcome.end),
                  outcome.clientIP.isEmpty() ? QStringLiteral("(geen)") : outcome.clientIP));
    // message stays empty for Error, whose problem is shown with its cause right away.
    QString message;
    switch (outcome.end) {
    case WakeUpOutcome::End::Error:
        m.shell.ShowProblem(withCause(outcome.cause, outcome.errorMessage));
        break;
    case WakeUpOutcome::End::Cancelled:
        message = QStringLiteral("Het overnemen is geannuleerd.");
        break;
    case WakeUpOutcome::End::Timeout:
        // maxWaitTime is in seconds and is shown in minutes: 180 gives "3", and 150 would give
        // "2.5".
        message = withCause(
            outcome.cause,
            QStringLiteral("Het overnemen van het werkstation is automatisch gestopt na ") +
                QString::number(outcome.maxWaitTime / 60.0) + QStringLiteral(" minuten."));
        break;
    case WakeUpOutcome::End::Finished:
        // A finished wait without an address is told as no answer.
        if (outcome.clientIP.isEmpty()) {
            message = QStringLiteral("Geen antwoord ontvangen van het werkstation.");
            break;
        }
        // Only this case goes on; the return skips end().
        m_clientIP = outcome.clientIP;
        ConnectDesktop();
        return;
    }
    if (!message.isEmpty())
        m.shell.ShowProblem(message);
    end();
}

void TakeOver::ConnectDesktop()
{
    // The step is set before the forward opens, so forwardOpened() and noFreePort are accepted.
    setStep(Step::OpeningForward);
    note(QStringLiteral("Doorverbinding openen: lokale poort %1 naar %2:3389 via SSH-server %3 "
                        "(poort %4) als rdpuser")
             .arg(QString::number(m.ports.PCpoort), m_clientIP, m.current.CurrentServer,
                  QString::number(m.current.CurrentPort)));
    m.opener.openDesktop(m_clientIP);
}

void TakeOver::forwardOpened()
{
    if (m_step != Step::OpeningForward)
        return;
    // An empty verdict means the forward passed the check; otherwise MessageForVerdict() decides
    // what is shown and whether to go on.
    const QString verdict = m.check.CheckDesktopTunnel();
    note(ListeningStep(m.tunnels.DesktopTunnel()));
    if (!verdict.isEmpty()) {
        const VerdictMessage tell = MessageForVerdict(verdict);
        if (tell.kind == VerdictMessage::Kind::Notice)
            m.shell.ShowNotice(tell.text);
        else if (tell.kind == VerdictMessage::Kind::Problem)
            m.shell.ShowProblem(withCause(forwardFailure(), tell.text));
        // When goOn is true the launch goes on, even after a notice or a problem was shown.
        if (!tell.goOn) {
            end();
            return;
        }
    }
    // The step is set before the call, so a finished() that the launcher emits during
    // LaunchRemoteDesktop() already ends the take-over.
    setStep(Step::Launching);
    // The Resolution setting is read again for each launch.
    m.launcher.LaunchRemoteDesktop(m.current.CurrentServer, m_name, m.ports.PCpoort,
                                   ReadIniValue(m.paths.SettingsFile, QStringLiteral("General"),
                                                QStringLiteral("Resolution")));
}

QString TakeOver::forwardFailure() const
{
    // Only the first line of the tunnel's last error is used; without one, the sentence ends with
    // a full stop.
    const QString why = m.tunnels.DesktopTunnel().LastErrorText();
    return QStringLiteral("De doorverbinding naar poort 3389 van %1 (%2) kon niet worden geopend")
               .arg(m_name, m_clientIP) +
           (why.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + FirstLine(why));
}

void TakeOver::setStep(Step step)
{
    // Setting the same step again emits nothing.
    if (m_step == step)
        return;
    m_step = step;
    emit stepChanged(step);
}

void TakeOver::note(const QString& step) const
{
    m.shell.report().add(step);
}

void TakeOver::endEarly()
{
    // Unlike end(), no "Einde" line is noted, the refresh is not restarted, and finished() is not
    // emitted.
    m.shell.report().close();
    setStep(Step::Idle);
    m.list.showIdle();
}

void TakeOver::end()
{
    note(QStringLiteral("Einde"));
    m.shell.report().close();
    setStep(Step::Idle);
    m.list.showIdle();
    // The wait may have woken the workstation, and others changed meanwhile.
    m.refresh.start();
    emit finished();
}

void TakeOver::cancel()
{
    if (!isRunning())
        return;
    note(QStringLiteral("Afgebroken"));
    m.shell.report().close();
    setStep(Step::Idle);
    // The step is Idle before the parts are stopped, so anything they signal while stopping fails
    // the step checks and is ignored.
    m_question.reset();
    m.refresh.cancel();
    m.wakeUp.cancel();
    m.opener.cancel();
    m.launcher.cancel();
}
