#pragma once

#include "app/werkplekpoort.h"
#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "fakepasswordstore.h"
#include "platform/tcptable.h"
#include "schoolsim.h"
#include "settings/ini.h"
#include "settings/profiles.h"
#include "takeover/connectflow.h"
#include "takeover/dlgwakeup.h"
#include "takeover/frmconnectrdp.h"
#include "takeover/takeover.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

/// One start of the program with its own data folder and fake boxes, clock and keyring,
/// connected to a location of the test school on demand.
struct ProgramRun {
    /// tunnel: the first local port the forwards may take ("Tunnel" in settings.ini); tests
    /// that may run beside others take a range of their own. realBoxes, when given, shows
    /// the boxes instead of the recording fake.
    explicit ProgramRun(const QString& tunnel = QString(), const QString& commandLine = QString(),
                        MessageBoxes* realBoxes = nullptr)
        : shown(realBoxes)
    {
        if (!tunnel.isEmpty())
            WriteIniValue(data.filePath(QStringLiteral("settings.ini")), QStringLiteral("General"),
                          QStringLiteral("Tunnel"), tunnel);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        program.endProgram = [this] { ended = true; };
        QSignalSpy startup(&program, &Werkplekpoort::started);
        started = program.Init(commandLine) && (startup.count() == 1 || startup.wait());
        if (started)
            QObject::connect(program.wakeUp.get(), &dlgWakeUp::finished, program.wakeUp.get(),
                             [this](const WakeUpOutcome& outcome) { wakeUp = outcome; });
    }

    /// Saves a location for the test school, with its password in the keyring unless empty,
    /// and adds it to the main window's list.
    void saveLocation(const QString& name, const SchoolSim& school, const QString& password)
    {
        const QString file =
            program.paths.ProfilesFolder + QLatin1Char('/') + name + QStringLiteral(".ini");
        WriteIniValue(file, QStringLiteral("General"), QStringLiteral("ServerPort"),
                      QString::number(school.sshPort()));
        WriteIniValue(file, QStringLiteral("Servers"), QStringLiteral("S1"),
                      QStringLiteral("127.0.0.1"));
        WriteIniValue(file, QStringLiteral("pws"), QStringLiteral("P1"), QString());
        if (!password.isEmpty())
            passwords.put(
                PasswordKey(name, QStringLiteral("127.0.0.1"), QString::number(school.sshPort())),
                password);
        program.main.cboProfiles->addItem(name);
    }

    /// Types the location text, presses "Verbinden" and waits until the connect has ended.
    void connect(const QString& text)
    {
        program.main.cboProfiles->setEditText(text);
        QSignalSpy ended(program.flow.get(), &ConnectFlow::finished);
        QTest::mouseClick(program.main.cmdVerbindingMaken, Qt::LeftButton);
        if (ended.isEmpty() && program.flow->isRunning())
            QVERIFY(ended.wait(120000));
    }

    /// Saves the location "School" for the test school and presses "Verbinden": the list
    /// window shows the school's workstations.
    void connect(const SchoolSim& school)
    {
        saveLocation(QStringLiteral("School"), school, school.password());
        connect(QStringLiteral("School"));
    }

    /// Chooses the list line that starts with the workstation's name and presses
    /// "Overnemen"; returns when the take-over has ended.
    bool takeOver(const QString& workstation)
    {
        frmConnectRDP& list = *program.list;
        const int line =
            list.cboPCSelect->findText(workstation + QLatin1Char(' '), Qt::MatchStartsWith);
        if (line < 0)
            return false;
        list.cboPCSelect->setCurrentIndex(line);
        wakeUp.reset();
        QSignalSpy ended(program.takeOver.get(), &TakeOver::finished);
        QTest::mouseClick(list.cmdVerbinden, Qt::LeftButton);
        if (ended.isEmpty() && program.takeOver->isRunning())
            return ended.wait(900000);
        return true;
    }
    /// How the last wait for a workstation ended, as a word for messages.
    QString wakeUpEnd() const
    {
        if (!wakeUp)
            return QStringLiteral("(no wait)");
        static const char* const names[] = {"finished", "timeout", "cancelled", "error"};
        return QLatin1String(names[int(wakeUp->end)]);
    }

    void setResolution(const QString& stored)
    {
        WriteIniValue(program.paths.SettingsFile, QStringLiteral("General"),
                      QStringLiteral("Resolution"), stored);
    }

    /// The warnings and notices for the user, in order (not the questions).
    QStringList messages() const
    {
        QStringList texts;
        for (const auto& box : boxes.boxes) {
            if (box.buttons == BoxButtons::Ok)
                texts << box.text;
        }
        return texts;
    }
    /// The questions the user was asked, in order.
    QStringList questions() const
    {
        QStringList texts;
        for (const auto& box : boxes.boxes) {
            if (box.buttons != BoxButtons::Ok)
                texts << box.text;
        }
        return texts;
    }

    QTemporaryDir runtime;
    QTemporaryDir data;
    FakeMessageBoxes boxes;
    FakeClock clock;
    FakePasswordStore passwords;
    std::unique_ptr<TcpTable> table = createTcpTable();
    MessageBoxes* shown = nullptr;
    Werkplekpoort program{{shown ? *shown : boxes, clock, passwords, *table}, data.path()};
    bool started = false;
    bool ended = false;
    /// How the last take-over's wait for the workstation ended.
    std::optional<WakeUpOutcome> wakeUp;
};
