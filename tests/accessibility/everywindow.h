/*
 * Gives the accessibility tests one list of factories for the program's windows, sharing the fakes
 * and the temporary data folder that the windows' constructors take. windows() builds a new list
 * on each call, and each factory makes a fresh window, so a test can rebuild the entry for a given
 * index. Members are built in declaration order, and each is declared after the members it is
 * built from.
 */
#pragma once

#include "app/frmconnectpclist.h"
#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "fakepasswordstore.h"
#include "help/frmhelp.h"
#include "platform/desktop.h"
#include "platform/tcptable.h"
#include "school/schoolchannel.h"
#include "settings/frmoptions.h"
#include "settings/settingspaths.h"
#include "shell/shell.h"
#include "takeover/dlgwakeup.h"
#include "takeover/frmadvanced.h"
#include "takeover/frmconnectrdp.h"
#include "takeover/frmpassword.h"
#include "takeover/frmrdplogin.h"
#include "tunnel/frmsockets.h"
#include "tunnel/portstate.h"
#include "update/dlgversioncheck.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

/// Every window of the program, each made on request with the services it needs (fakes for
/// boxes, clock and keyring; a temporary data folder).
class EveryWindow
{
public:
    using Make = std::function<std::unique_ptr<QWidget>()>;

    EveryWindow()
    {
        // The MyPlaces folder is created before m_paths names it; settings.ini is only named, not
        // created.
        QDir(m_data.path()).mkpath(QStringLiteral("MyPlaces"));
        m_paths = {m_data.filePath(QStringLiteral("MyPlaces")),
                   m_data.filePath(QStringLiteral("settings.ini"))};
    }

    /// The windows by class name, in a fixed order.
    std::vector<std::pair<QString, Make>> windows()
    {
        // The lambdas capture this, so the list must not outlive this object; the order fixes the
        // row indexes that the tests use.
        return {
            {QStringLiteral("frmConnectPCList"),
             [] { return std::make_unique<frmConnectPCList>(); }},
            {QStringLiteral("frmOptions"),
             [this] { return std::make_unique<frmOptions>(m_shell, m_passwords, m_paths); }},
            {QStringLiteral("frmSockets"),
             [this] { return std::make_unique<frmSockets>(m_ports); }},
            {QStringLiteral("frmConnectRDP"), [] { return std::make_unique<frmConnectRDP>(); }},
            {QStringLiteral("frmPassword"),
             [] { return std::make_unique<frmPassword>([](const QString&) {}, nullptr); }},
            {QStringLiteral("dlgWakeUp"),
             [this] {
                 return std::make_unique<dlgWakeUp>(m_shell, m_channel, m_phpPort, m_altPath);
             }},
            {QStringLiteral("frmAdvanced"),
             [this] { return std::make_unique<frmAdvanced>(m_paths.SettingsFile, [] {}); }},
            {QStringLiteral("frmRdpLogin"),
             [] { return std::make_unique<frmRdpLogin>(QStringLiteral("LOKAAL01")); }},
            {QStringLiteral("dlgVersionCheck"),
             [this] {
                 // The version check dialog gets its controls from a separate makeControls call,
                 // made here before the dialog is returned.
                 auto dialog = std::make_unique<dlgVersionCheck>(m_shell, *m_desktop, QString());
                 dialog->makeControls();
                 return dialog;
             }},
            {QStringLiteral("frmHelp"),
             [this] { return std::make_unique<frmHelp>(*m_desktop, QUrl()); }},
        };
    }

private:
    // Declared first, so it is destroyed last, after every member that may refer to files in it.
    QTemporaryDir m_data;
    SettingsPaths m_paths;
    FakeMessageBoxes m_boxes;
    FakeClock m_clock;
    FakePasswordStore m_passwords;
    // Built from m_boxes and m_clock, which are declared above it and therefore already exist.
    Shell m_shell{m_boxes, m_clock};
    // Must precede m_ports, whose initializer dereferences it.
    std::unique_ptr<TcpTable> m_tcpTable = createTcpTable();
    PortState m_ports{m_shell, *m_tcpTable};
    SchoolChannel m_channel{m_shell};
    const quint16 m_phpPort = 40001;
    const QString m_altPath;
    // Dereferenced by the version-check and help factories, so it must be non-null when they run.
    std::unique_ptr<Desktop> m_desktop = createDesktop();
};
