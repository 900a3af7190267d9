#pragma once

#include "update/descriptorrequest.h"

#include <QDialog>
#include <QString>
#include <memory>

class Desktop;
class DorvsDL;
class QProgressBar;
class QPushButton;
class QTextEdit;
class Shell;

/// How the update check ends for startup.
enum class UpdateResult {
    GoOn,       // nothing offered, postponed, or the download failed: startup goes on
    EndProgram, // the installer or archive view has been started: the program ends
};

/// The update check at startup and the update dialog: asks the vendor's server for the
/// update descriptor and, when it names a higher version, offers to download and start it.
/// Start() begins the check; each step moves on from the request's end, a button or the
/// download's end, and checkFinished() reports the result. Destroying the dialog aborts a
/// running request or download at once.
class dlgVersionCheck : public QDialog
{
    Q_OBJECT
public:
    /// vendorBase: the vendor's base address; empty means no update check, and so does a
    /// build without the vendor's signing key.
    dlgVersionCheck(Shell& shell, Desktop& desktop, const QString& vendorBase,
                    QWidget* parent = nullptr);
    ~dlgVersionCheck() override;

    /// Starts the check. Without a vendor address or signing key there is nothing to ask and
    /// checkFinished() comes at once, inside Start(); otherwise it follows on a later turn of
    /// the event loop.
    void Start();
    /// The suffix of the program's version text, for the location editor's lblBeta.
    QString betaTag() const { return m_betaTag; }

    /// Makes the dialog's controls, once; the check does so when it offers an update.
    void makeControls();

    /// Asks the running download to stop.
    void EchoCancelRequest();

    bool updateCheckReceived = false;
    QString strUpdateVersion;
    QString strUpdateMessage;
    QString strUpdateLink;
    QString strUpdateSha256;
    QString strUpdateSignature;

    /// The vendor's Ed25519 public key (32 raw bytes). Only a file whose signature over the
    /// descriptor's version and the file is valid is opened; without a key nothing is offered.
    QByteArray signingKey;

    /// Milliseconds the descriptor may take.
    int requestTimeoutMs = 15000;
    /// Milliseconds the download may stay silent.
    int downloadSilenceMs = 60000;
    /// The largest update file accepted.
    qint64 downloadLimit = qint64(256) * 1024 * 1024;

    /// Made by makeControls(): the dialog is seldom shown, and the program's first frame need
    /// not wait for it.
    QTextEdit* txtUpdateMessage = nullptr;
    QProgressBar* DownloadProgress = nullptr;
    QPushButton* btnDownload = nullptr;
    QPushButton* btnClose = nullptr;

signals:
    /// The check has ended and the dialog is hidden.
    void checkFinished(UpdateResult result);

protected:
    bool event(QEvent* event) override;
    void reject() override;

private:
    enum class Step {
        Idle,       // not started
        Requesting, // the descriptor is on its way
        Offered,    // the dialog waits for a button
        Downloading,
        Ended,
    };

    void descriptorArrived(DescriptorRequest::Outcome outcome);
    bool readDescriptor();
    void btnDownload_Click();
    void btnClose_Click();
    void DoDownload(const QString& File2Download, const QString& File2Save);
    void downloadEnded(bool arrived);
    void ShowDownloadFailed();
    /// Refuses the offered update: the failure message, and the check ends.
    void refuseUpdate();
    /// The downloaded file passes the signature, the checksum and the archive check.
    bool fileAccepted();
    bool startUpdate(const QString& extension, const QString& saveName);
    void connectDownloader();
    /// Hides the dialog, writes the check's duration and reports the result.
    void endCheck(UpdateResult result);

    Shell& m_shell;
    Desktop& m_desktop;
    QString m_vendorBase;
    QUrl m_descriptorAddress;
    QString m_betaTag;
    Step m_step = Step::Idle;
    qint32 m_start = 0;
    DescriptorRequest InetDownload;
    std::unique_ptr<DorvsDL> mydl;
    /// The empty file that reserves the download's name, and the download's file.
    QString m_reserved;
    QString m_saveName;
    QString m_extension;
    bool downloadStarted = false;
    bool downloadDone = false;
    bool downloadCancelled = false;
};
