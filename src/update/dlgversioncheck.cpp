/*
 * Runs the startup update check and the dialog that offers the update. Start() asks
 * DescriptorRequest for the descriptor; descriptorArrived reads it and either ends the check or
 * shows the dialog. "Nu installeren" checks the link and hands the file to a new DorvsDL, whose
 * start, done, crash and progress events come back through connectDownloader to downloadEnded. A
 * downloaded file is opened only after fileAccepted passes, and then startUpdate runs it. m_step
 * gates each handler so that a late or repeated event is ignored, and every path reaches endCheck
 * exactly once, which emits checkFinished.
 */
#include "dlgversioncheck.h"

#include "descriptor.h"
#include "descriptorrequest.h"
#include "design/design.h"
#include "dorvsdl.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/program.h"
#include "shell/messageboxes.h"
#include "shell/shell.h"
#include "updatefile.h"
#include "vendor/vendor.h"

#include <QEvent>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVersionNumber>
#include <cmath>

namespace
{

// Shown by ShowDownloadFailed for every refusal, not only for a failed transfer: a too-large
// descriptor, a link off the vendor's host, no reservable file name, or a file that fails its
// checks.
const QString kDownloadFailed =
    QStringLiteral("Het downloaden van de update is mislukt.\r\nProbeert u het alstublieft "
                   "nogmaals op een later tijdstip.");

} // namespace

dlgVersionCheck::dlgVersionCheck(Shell& shell, Desktop& desktop, const QString& vendorBase,
                                 QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      signingKey(Vendor::SigningKey()), m_shell(shell), m_desktop(desktop), m_vendorBase(vendorBase)
{
    // Size and position are given in twips and converted by the design helpers.
    designWindow(this, "dlgVersionCheck", QStringLiteral("Zelvo Werkplekpoort"), 5970, 1800);
    move(twips(2760), twips(3750));
    // Closing the dialog postpones the update; it never ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowModality(Qt::ApplicationModal);

    // Logs every state the request reports and records whether a response arrived. readDescriptor
    // requires this flag, so an answer without a ResponseReceived state is not read.
    connect(&InetDownload, &DescriptorRequest::StateChanged, this, [this](qint16 state) {
        m_shell.DebugMessage(QStringLiteral("versioncheck state: ") + QString::number(state),
                             false);
        if (state == DescriptorRequest::ResponseReceived)
            updateCheckReceived = true;
    });
    // Every outcome, including failures and time-outs, arrives here. descriptorArrived decides
    // whether the check ends or the dialog is shown.
    connect(&InetDownload, &DescriptorRequest::finished, this, &dlgVersionCheck::descriptorArrived);
}

void dlgVersionCheck::makeControls()
{
    // The controls are made once, so a later call keeps the existing widgets and their
    // connections.
    if (txtUpdateMessage)
        return;
    txtUpdateMessage = control<QTextEdit>(this, "txtUpdateMessage", twipsRect(120, 120, 5775, 855));
    txtUpdateMessage->setReadOnly(true);
    txtUpdateMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtUpdateMessage->setAccessibleName(QStringLiteral("Melding over de nieuwe versie"));
    // Placeholder text that descriptorArrived replaces whenever the descriptor has a non-empty
    // message.
    txtUpdateMessage->setPlainText(
        QStringLiteral("Er is een nieuwe versie van de werkplekpoort beschikbaar."));
    DownloadProgress =
        control<QProgressBar>(this, "DownloadProgress", twipsRect(120, 1080, 5775, 135));
    DownloadProgress->setRange(0, 100);
    DownloadProgress->setValue(0);
    DownloadProgress->setTextVisible(false);
    DownloadProgress->setAccessibleName(QStringLiteral("Voortgang van de download"));
    btnDownload = button(this, "btnDownload", QStringLiteral("Nu installeren"),
                         twipsRect(120, 1320, 1695, 375));
    btnClose = button(this, "btnClose", QStringLiteral("Later installeren"),
                      twipsRect(4200, 1320, 1695, 375));

    connect(btnDownload, &QPushButton::clicked, this, &dlgVersionCheck::btnDownload_Click);
    connect(btnClose, &QPushButton::clicked, this, &dlgVersionCheck::btnClose_Click);
}

// Only a download in progress leaves files behind. Destroying the DorvsDL aborts it without events
// and removes the partly written file, and the empty reserving file is removed here.
dlgVersionCheck::~dlgVersionCheck()
{
    // The program is ending: the transfer goes with its owner, and so do its files.
    if (m_step == Step::Downloading && mydl) {
        mydl.reset();
        QFile::remove(m_reserved);
    }
}

// Clears the previous run's flags and records the start tick that endCheck uses to log the
// duration.
void dlgVersionCheck::Start()
{
    m_betaTag.clear();
    downloadStarted = false;
    downloadDone = false;
    m_start = m_shell.clock().tickCount();
    m_descriptorAddress = Vendor::Address(m_vendorBase, Vendor::DescriptorPath);
    // Without the key no update could be checked, so none is offered.
    if (m_descriptorAddress.isEmpty() || signingKey.isEmpty()) {
        endCheck(UpdateResult::GoOn);
        return;
    }
    m_step = Step::Requesting;
    // The outcome comes later through descriptorArrived. requestTimeoutMs bounds the wait.
    InetDownload.get(m_descriptorAddress, requestTimeoutMs);
}

void dlgVersionCheck::descriptorArrived(DescriptorRequest::Outcome outcome)
{
    // A result that arrives after the check has moved on, for example after endCheck, is ignored.
    if (m_step != Step::Requesting)
        return;
    if (outcome == DescriptorRequest::Outcome::TooLarge) {
        m_shell.DebugMessage(QStringLiteral("Update descriptor refused: too large."), false);
        refuseUpdate();
        return;
    }
    // The check ends quietly, with no message box, when the request failed, the descriptor cannot
    // be read, or UpdateOffered, given the program's major.minor version, does not accept it.
    if (outcome != DescriptorRequest::Outcome::Answered || !readDescriptor() ||
        !UpdateOffered({strUpdateVersion, strUpdateMessage, strUpdateLink, strUpdateSha256,
                        strUpdateSignature},
                       QVersionNumber(Program::VersionMajor, Program::VersionMinor))) {
        endCheck(UpdateResult::GoOn);
        return;
    }
    makeControls();
    if (!strUpdateMessage.isEmpty())
        txtUpdateMessage->setPlainText(strUpdateMessage);
    // The step changes before show(), so the buttons are live as soon as the dialog appears.
    m_step = Step::Offered;
    show();
}

bool dlgVersionCheck::readDescriptor()
{
    // The body is logged before any check, so even a refused answer can be seen in the debug
    // output.
    m_shell.DebugMessage(QStringLiteral("updatesource: ") + InetDownload.body(), false);
    if (!updateCheckReceived || !StatusLineOk(InetDownload.header()))
        return false;

    // Starts from the current field values. Whatever ReadDescriptor leaves in them is copied back,
    // even when it reports false.
    UpdateDescriptor values{strUpdateVersion, strUpdateMessage, strUpdateLink, strUpdateSha256,
                            strUpdateSignature};
    const bool readable = ReadDescriptor(InetDownload.body(), values);
    strUpdateVersion = values.versie;
    strUpdateMessage = values.melding;
    strUpdateLink = values.link;
    strUpdateSha256 = values.sha256;
    strUpdateSignature = values.signature;
    return readable;
}

void dlgVersionCheck::endCheck(UpdateResult result)
{
    m_step = Step::Ended;
    hide();
    // The difference is taken in unsigned 32-bit arithmetic, so a tick counter that wraps still
    // gives the right span. For example, start 4294967040 and now 256 give 512 ms, which is logged
    // as 1 second.
    const qint32 elapsed = qint32(quint32(m_shell.clock().tickCount()) - quint32(m_start));
    m_shell.DebugMessage(QStringLiteral("Update checked in seconds: ") +
                             QString::number(qint64(std::nearbyint(elapsed / 1000.0))),
                         false);
    emit checkFinished(result);
}

void dlgVersionCheck::btnDownload_Click()
{
    // Ignores a second click, and any click once the download runs or the check has ended.
    if (m_step != Step::Offered)
        return;
    m_shell.DebugMessage(strUpdateLink, false);
    // Both buttons stay disabled from here on. Every later path either downloads or ends the
    // check.
    btnDownload->setEnabled(false);
    btnClose->setEnabled(false);

    // The link must be https on the same host as the descriptor. Otherwise nothing is downloaded.
    if (!Vendor::IsOnVendorHost(QUrl(strUpdateLink, QUrl::StrictMode), m_descriptorAddress)) {
        m_shell.DebugMessage(QStringLiteral("Update link refused: not https on the vendor's host."),
                             false);
        refuseUpdate();
        return;
    }
    m_extension = UpdateExtension(strUpdateLink);
    m_reserved = TempFile::NewTempFileName();
    // The download gets the reserved name plus the link's extension, so reserved name R and ".exe"
    // give R.exe. An empty reservation leaves the save name empty as well.
    m_saveName = m_reserved.isEmpty() ? QString() : m_reserved + m_extension;
    m_shell.DebugMessage(QStringLiteral("saveName: ") + m_saveName, true);
    if (m_saveName.isEmpty()) {
        refuseUpdate();
        return;
    }
    DoDownload(strUpdateLink, m_saveName);
}

void dlgVersionCheck::DoDownload(const QString& File2Download, const QString& File2Save)
{
    m_step = Step::Downloading;
    // A new downloader for each download. Its signals are connected before StartTheDownLoad
    // because DorvDLStart is emitted inside that call.
    mydl = std::make_unique<DorvsDL>(m_shell);
    mydl->receiveTimeoutMs = downloadSilenceMs;
    mydl->maxBytes = downloadLimit;
    connectDownloader();
    downloadCancelled = false;
    downloadDone = false;
    DownloadProgress->setValue(0);
    m_shell.DebugMessage(QStringLiteral("Starting Download"), false);
    if (mydl->DeleteDorvCache(File2Download) == 1)
        m_shell.DebugMessage(QStringLiteral("Found cached file and deleted it"), true);
    else
        m_shell.DebugMessage(QStringLiteral("No cached copy of requested file"), false);

    // A refused start raises no event, so the failure is handled right here: message box, reserved
    // name removed, check ended.
    if (!mydl->StartTheDownLoad(File2Download, File2Save))
        downloadEnded(false);
}

void dlgVersionCheck::downloadEnded(bool arrived)
{
    // A cancelled download shows no message box. Any other failure shows one.
    if (!arrived) {
        if (!downloadCancelled) {
            ShowDownloadFailed();
            m_shell.DebugMessage(QStringLiteral("File Download Failed! WTF !!"), false);
        }
        // A file that is not started is removed, with the name it reserved.
        QFile::remove(m_reserved);
        endCheck(UpdateResult::GoOn);
        return;
    }
    m_shell.DebugMessage(QStringLiteral("Download Completed! WOOHOO !!"), false);
    // The started file stays for the installer or the file browser; its reserved name goes.
    QFile::remove(m_reserved);
    // A file that fails a check, or that could not be opened or run, is deleted before the
    // refusal. The program ends only after the update has started.
    if (!fileAccepted() || !startUpdate(m_extension, m_saveName)) {
        QFile::remove(m_saveName);
        refuseUpdate();
        return;
    }
    endCheck(UpdateResult::EndProgram);
}

bool dlgVersionCheck::fileAccepted()
{
    // Nothing is opened before the file has passed every check.
    if (!UpdateHasSignature(m_saveName, strUpdateVersion, signingKey, strUpdateSignature)) {
        m_shell.DebugMessage(QStringLiteral("Update file refused: no valid signature."), false);
        return false;
    }
    // An empty checksum in the descriptor skips this check. The signature check above always runs.
    if (!strUpdateSha256.isEmpty() && !FileHasSha256(m_saveName, strUpdateSha256)) {
        m_shell.DebugMessage(QStringLiteral("Update file refused: checksum differs."), false);
        return false;
    }
    // The archive test applies only to ".zip". An ".exe" is covered by the signature and the
    // checksum alone.
    if (m_extension == u".zip" && !FileIsZip(m_saveName)) {
        m_shell.DebugMessage(QStringLiteral("Update file refused: not a zip archive."), false);
        return false;
    }
    return true;
}

bool dlgVersionCheck::startUpdate(const QString& extension, const QString& saveName)
{
    const QString command = UpdateCommandText(extension, saveName);
    // A zip file is handed to the desktop to open, and an exe is run with "/silent". Any other
    // extension returns false, so downloadEnded deletes the file and refuses the update.
    if (extension == u".zip") {
        m_shell.DebugMessage(QStringLiteral("Update from zip file."), true);
        m_shell.DebugMessage(command, false);
        return m_desktop.openFile(saveName);
    }
    if (extension == u".exe") {
        m_shell.DebugMessage(QStringLiteral("Update from exe file."), true);
        m_shell.DebugMessage(command, false);
        return m_desktop.runInstaller(saveName, {QStringLiteral("/silent")});
    }
    return false;
}

void dlgVersionCheck::connectDownloader()
{
    DorvsDL* dl = mydl.get();
    // Each event handler captures this dialog. The downloader is owned by mydl, so its connections
    // go away when mydl is reset.
    connect(dl, &DorvsDL::DorvDLStart, this, [this] {
        downloadStarted = true;
        m_shell.DebugMessage(QStringLiteral("DorvDLStart Event Occurred"), false);
    });
    connect(dl, &DorvsDL::DorvDLDone, this, [this] {
        downloadDone = true;
        m_shell.DebugMessage(QStringLiteral("DorvDLDone Event Occurred"), false);
        downloadEnded(true);
    });
    // downloadCancelled is set before downloadEnded runs, so a cancel made by the user ends the
    // check without a failure message.
    connect(dl, &DorvsDL::DorvDLCrash, this,
            [this](DownloadCause, const QString& DorvErrDescr, bool Cancelled) {
                if (Cancelled) {
                    m_shell.DebugMessage(QStringLiteral("Download was cancelled successfully.\r\n"),
                                         false);
                    downloadCancelled = true;
                } else {
                    m_shell.DebugMessage(QStringLiteral("Download Error: ") + DorvErrDescr, false);
                }
                downloadEnded(false);
            });
    connect(dl, &DorvsDL::DorvDLCancelled, this,
            [this] { m_shell.DebugMessage(QStringLiteral("Cancel Request Received"), false); });
    connect(dl, &DorvsDL::DorvDLProg, this, [this](qint32 DorvBytesIn, qint32 DorvTotalBytes) {
        // Drops reports with negative counts or more bytes than the total. The bar's maximum then
        // becomes the byte total, replacing the 0 to 100 range set in makeControls.
        if (DorvBytesIn < 0 || DorvBytesIn > DorvTotalBytes)
            return;
        DownloadProgress->setMaximum(DorvTotalBytes);
        DownloadProgress->setValue(DorvBytesIn);
    });
}

void dlgVersionCheck::EchoCancelRequest()
{
    if (mydl)
        mydl->KillDorv();
}

void dlgVersionCheck::btnClose_Click()
{
    // Only an offered or downloading dialog reacts. Before the offer, or after the end, Esc and
    // the close box do nothing.
    if (m_step != Step::Offered && m_step != Step::Downloading)
        return;
    btnClose->setEnabled(false);
    btnDownload->setEnabled(false);
    if (m_step == Step::Downloading) {
        // The download ends as cancelled on a later turn, and that ends the check.
        if (downloadStarted && !downloadDone)
            EchoCancelRequest();
        hide();
        return;
    }
    hide();
    endCheck(UpdateResult::GoOn);
}

void dlgVersionCheck::refuseUpdate()
{
    ShowDownloadFailed();
    endCheck(UpdateResult::GoOn);
}

void dlgVersionCheck::ShowDownloadFailed()
{
    m_shell.boxes().tell(kDownloadFailed, QStringLiteral("Werkplekpoort update download"),
                         BoxIcon::Warning);
    // Hidden after the message box returns, so the box is not left over a dialog that is still
    // showing.
    hide();
}

bool dlgVersionCheck::event(QEvent* event)
{
    // Puts focus on "Nu installeren" whenever the window is activated, once the controls exist.
    if (event->type() == QEvent::WindowActivate && btnDownload)
        btnDownload->setFocus();
    return QDialog::event(event);
}

void dlgVersionCheck::reject()
{
    // Esc and the close box act as "Later installeren"; during a download they cancel it.
    btnClose_Click();
}
