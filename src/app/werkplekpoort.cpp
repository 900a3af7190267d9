/*
 * Runs the windowed program's startup and shutdown. Init reads the switches, takes the
 * single-instance lock and starts the update check; only a GoOn result reaches continueStartup,
 * which fills the location list and shows the main window. The first paint of that window queues
 * buildRoads, which creates the ports, the channel, the forwards, the list window and the connect
 * and take-over flows, all joined by references. Each close request passes through afterMayClose,
 * which asks first while a remote desktop client runs; Shutdown and end then cancel the roads and
 * call endProgram.
 */
#include "werkplekpoort.h"

#include "app/commandline.h"
#include "help/helpwindowowner.h"
#include "platform/desktop.h"
#include "platform/privatefiles.h"
#include "platform/program.h"
#include "platform/systemsettings.h"
#include "school/schoolchannel.h"
#include "settings/frmoptions.h"
#include "settings/ini.h"
#include "settings/profiles.h"
#include "shell/messageboxes.h"
#include "takeover/connectflow.h"
#include "takeover/dlgwakeup.h"
#include "takeover/frmadvanced.h"
#include "takeover/frmconnectrdp.h"
#include "takeover/hostkeyquestions.h"
#include "takeover/pclistrefresh.h"
#include "takeover/remotedesktoplauncher.h"
#include "takeover/takeover.h"
#include "tunnel/forwardopener.h"
#include "tunnel/frmsockets.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnelcheck.h"
#include "update/dlgversioncheck.h"
#include "vendor/vendor.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

Werkplekpoort::Werkplekpoort(Services services, const QString& dataFolder,
                             const QString& dataFolderNotice)
    : updateSigningKey(Vendor::SigningKey()), shell(services.boxes, services.clock),
      m_services(services), m_dataFolder(dataFolder), m_dataFolderNotice(dataFolderNotice)
{
    // Each way the program ends, such as a second copy or a refused update, goes through this one
    // function object.
    endProgram = [] { QCoreApplication::exit(0); };
    connect(&main, &frmConnectPCList::closeRequested, this,
            [this] { afterMayClose([this] { Shutdown(); }); });
    connect(&main, &frmConnectPCList::hotSpotDoubleClicked, this, &Werkplekpoort::showSockets);
    connect(main.cmdOptions, &QPushButton::clicked, this, &Werkplekpoort::cmdOptions_Click);
}

Werkplekpoort::~Werkplekpoort() = default;

bool Werkplekpoort::Init(const QString& commandLine)
{
    const CommandLine switches = ParseCommandLine(commandLine);
    shell.debugmode = switches.debugmode;
    altPath = switches.altPath;

    m_instanceLock = InstanceLock::acquire();
    // A second copy shows a box and returns false. The event loop in main still runs until the box
    // is answered and its callback ends the program.
    if (!m_instanceLock) {
        shell.boxes().open({QStringLiteral("Er is al een Werkplekpoort actief.\r\nKlik op OK om "
                                           "af te sluiten."),
                            QStringLiteral("Tweede Werkplekpoort."), BoxIcon::Warning,
                            BoxButtons::Ok, QString()},
                           this, [this](BoxAnswer) { endProgram(); });
        return false;
    }

    m_desktop = createDesktop();
    // The vendor address is read from settings.ini directly, because paths.SettingsFile is only
    // set later in continueStartup.
    const QString vendor =
        Vendor::BaseAddress(QDir(m_dataFolder).filePath(QStringLiteral("settings.ini")));
    help = std::make_unique<HelpWindowOwner>(*m_desktop, vendor);
    connect(main.cmdHelp, &QPushButton::clicked, this, [this] { help->Show(); });
    versionCheck = std::make_unique<dlgVersionCheck>(shell, *m_desktop, vendor);
    versionCheck->signingKey = updateSigningKey;
    connect(versionCheck.get(), &dlgVersionCheck::checkFinished, this, [this](UpdateResult result) {
        // Only GoOn lets startup go on; every other result ends the program.
        if (result == UpdateResult::GoOn)
            continueStartup();
        else
            endProgram();
    });
    versionCheck->Start();
    return true;
}

void Werkplekpoort::continueStartup()
{
    const QDir data(m_dataFolder);
    paths.ProfilesFolder = data.filePath(QStringLiteral("MyPlaces"));
    PrivateFiles::makeFolder(paths.ProfilesFolder);
    paths.SettingsFile = data.filePath(QStringLiteral("settings.ini"));
    // The saved locations fill the list, and the LastServer value from the settings file becomes
    // the edit text.
    showLocations(
        LoadProfileNames(paths.ProfilesFolder),
        ReadIniValue(paths.SettingsFile, QStringLiteral("General"), QStringLiteral("LastServer")));
    // The roads and their windows wait until the main window has been drawn once: nothing
    // of them shows before a button is pressed.
    main.installEventFilter(this);
    main.show();
}

bool Werkplekpoort::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &main && event->type() == QEvent::Paint) {
        // The filter is removed at once, so only the first paint starts buildRoads.
        main.removeEventFilter(this);
        // Queued: the frame reaches the screen before the roads are built.
        QMetaObject::invokeMethod(this, &Werkplekpoort::buildRoads, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void Werkplekpoort::buildRoads()
{
    // ports is created only here, so showSockets does nothing until buildRoads has run.
    ports = std::make_unique<PortState>(shell, m_services.tcpTable);
    SystemSettings::WriteAtStartup();
    if (!m_dataFolderNotice.isEmpty())
        shell.ShowProblem(m_dataFolderNotice);
    // Each port problem gets its own warning box, after the data folder notice if there is one.
    for (const QString& problem : ports->ChooseLocalPorts(paths.SettingsFile))
        shell.ShowProblem(problem);

    const QDir data(m_dataFolder);
    channel = std::make_unique<SchoolChannel>(shell);
    channel->Inet1.RequestTimeout = 30;
    tunnels = std::make_unique<Tunnels>(current, data.filePath(QStringLiteral("known_hosts")));
    // The lambda reads tunnels when it is called. tunnels is set on the line above, so it is never
    // null here.
    channel->setPortCheck([this](quint16 port) { return tunnels->HoldsWebPort(port); });
    // Owned by the forwards. While a teacher compares a fingerprint, the request that waits
    // behind the question keeps its time.
    auto* questions = new HostKeyQuestions(shell.boxes(), *tunnels, tunnels.get());
    connect(questions, &HostKeyQuestions::questionOpen, this,
            [this](bool open) { channel->holdLimits(open); });
    connect(tunnels.get(), &Tunnels::connectionRefused, this,
            [this](Tunnels::Forward, const QString& text) { shell.DebugMessage(text, true); });
    check = std::make_unique<TunnelCheck>(shell, tunnels->WebTunnel(), *ports, *channel, altPath,
                                          data.filePath(QStringLiteral("Laatste foutmelding.xml")));
    list = std::make_unique<frmConnectRDP>();
    // Going back hides the list window and shows the main window again; neither window is
    // destroyed.
    connect(list.get(), &frmConnectRDP::backRequested, this, [this] {
        list->hide();
        main.show();
    });
    connect(list->cmdHelp, &QPushButton::clicked, this, [this] { help->Show(); });
    // Closing the list window goes through Shutdown, which also stops the forwards and hides both
    // windows. endRequested goes only through end.
    connect(list.get(), &frmConnectRDP::closeRequested, this,
            [this] { afterMayClose([this] { Shutdown(); }); });
    connect(list.get(), &frmConnectRDP::endRequested, this,
            [this] { afterMayClose([this] { end(); }); });

    // The connect flow and the take-over each get their own ForwardOpener over the same tunnels
    // and ports.
    webOpener = std::make_unique<ForwardOpener>(*tunnels, *ports, shell.clock());
    flow = std::make_unique<ConnectFlow>(ConnectRoad::Parts{shell, m_services.passwords, paths,
                                                            *ports, *tunnels, *webOpener, current,
                                                            *check, *channel, pcs, altPath},
                                         main, *list);
    connect(main.cmdVerbindingMaken, &QPushButton::clicked, this, [this] { flow->Verbinden(); });

    wakeUp = std::make_unique<dlgWakeUp>(shell, *channel, ports->PHPpoort, altPath, list.get());
    launcher = std::make_unique<RemoteDesktopLauncher>(
        shell, Program::executableFolder(), data.filePath(QStringLiteral("rdp_certificates")),
        paths.SettingsFile, list.get());
    desktopOpener = std::make_unique<ForwardOpener>(*tunnels, *ports, shell.clock());
    listRefresh = std::make_unique<PCListRefresh>(
        PCListRefresh::Parts{shell, *channel, ports->PHPpoort, altPath, pcs, *list, main});
    takeOver = std::make_unique<TakeOver>(
        TakeOver::Parts{shell, *list, *ports, *tunnels, *desktopOpener, *check, pcs, paths, current,
                        *wakeUp, *launcher, *listRefresh});
    connect(list->cmdVerbinden, &QPushButton::clicked, this, [this] { takeOver->start(); });
    connect(list->cmdGeavanceerd, &QPushButton::clicked, this,
            &Werkplekpoort::cmdGeavanceerd_Click);
    // The list window opens where the main window is, so switching between them does not move the
    // view.
    list->move(main.pos());
    emit started();
}

void Werkplekpoort::Shutdown()
{
    // Roads are cancelled before the forwards stop. tunnels and list exist only after buildRoads,
    // hence the null checks.
    cancelRoads();
    if (tunnels)
        tunnels->StopAll();
    main.hide();
    if (list)
        list->hide();
    end();
}

void Werkplekpoort::afterMayClose(const std::function<void()>& close)
{
    // Before buildRoads there is no launcher, and then the program closes without asking.
    if (!launcher || !launcher->clientRunning())
        return close();
    shell.boxes().ask(QStringLiteral("Er is nog een extern bureaublad geopend. Als u "
                                     "Werkplekpoort sluit, wordt die verbinding verbroken. "
                                     "Toch sluiten?"),
                      QStringLiteral("Werkplekpoort"), BoxButtons::YesNoDefaultNo, this,
                      [close](BoxAnswer answer) {
                          // The question defaults to No; only Yes closes the program.
                          if (answer == BoxAnswer::Yes)
                              close();
                      });
}

void Werkplekpoort::cancelRoads()
{
    if (flow)
        flow->cancel();
    if (takeOver)
        takeOver->cancel();
}

void Werkplekpoort::end()
{
    // Nothing of a running road goes on behind a program that ends, and no remote
    // desktop whose forward is gone.
    cancelRoads();
    // Remote desktop clients are stopped before the program ends, so none stay behind without
    // their forward.
    if (launcher)
        launcher->stopClients();
    endProgram();
}

void Werkplekpoort::cmdOptions_Click()
{
    // The options window is made once and reused, so its connections are made only once as well.
    if (!m_options) {
        m_options = std::make_unique<frmOptions>(shell, m_services.passwords, paths, &main);
        m_options->lblBeta->setText(versionCheck->betaTag());
        connect(m_options.get(), &frmOptions::locationsChanged, this,
                &Werkplekpoort::showLocations);
        connect(m_options.get(), &frmOptions::locationTextChanged, main.cboProfiles,
                &QComboBox::setEditText);
        // So that Enter connects to the location just saved.
        connect(m_options.get(), &frmOptions::locationSaved, main.cmdVerbindingMaken,
                qOverload<>(&QWidget::setFocus));
    }
    // Each time it opens, it loads the location that the combo box shows at that moment.
    m_options->Load(main.cboProfiles->currentText());
    m_options->open();
}

void Werkplekpoort::showLocations(const QStringList& names, const QString& text)
{
    main.cboProfiles->clear();
    main.cboProfiles->addItems(names);
    // The first item is selected, then setEditText replaces the shown text. With names [A, B] and
    // text "srv", the list holds A and B and the edit field shows "srv".
    if (!names.isEmpty())
        main.cboProfiles->setCurrentIndex(0);
    main.cboProfiles->setEditText(text);
}

void Werkplekpoort::cmdGeavanceerd_Click()
{
    if (!m_advanced) {
        // Made on first use and kept, with a callback that puts focus back on the list window's
        // Verbinden button.
        m_advanced = std::make_unique<frmAdvanced>(
            paths.SettingsFile, [this] { list->cmdVerbinden->setFocus(); }, list.get());
    }
    m_advanced->open();
}

void Werkplekpoort::showSockets()
{
    // Before buildRoads there are no ports to show, so the double click is ignored.
    if (!ports)
        return;
    // Made on first use: loading it reads the TCP table, which takes milliseconds.
    if (!sockets)
        sockets = std::make_unique<frmSockets>(*ports);
    sockets->show();
    sockets->raise();
}
