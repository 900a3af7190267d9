#pragma once

#include <QDialog>
#include <QString>
#include <memory>

class Desktop;
class DorvsDL;
class QProgressBar;
class QPushButton;
class QTextEdit;
class Shell;

/// The update check at startup and the update dialog: asks the vendor's server for the
/// update descriptor and, when it names another version, offers to download and start it.
class dlgVersionCheck : public QDialog
{
    Q_OBJECT
public:
    /// vendorBase: the vendor's base address; empty means no update check.
    dlgVersionCheck(Shell& shell, Desktop& desktop, const QString& vendorBase,
                    QWidget* parent = nullptr);
    ~dlgVersionCheck() override;

    /// Runs the check; returns when nothing is offered or the dialog has been hidden again.
    void Start();
    /// The suffix of the program's version text, for the location editor's lblBeta.
    QString betaTag() const { return m_betaTag; }

    /// Downloads File2Download into File2Save with the progress in DownloadProgress; true
    /// when the file arrived. A failure other than a cancel request is reported.
    bool DoDownload(const QString& File2Download, const QString& File2Save);
    /// Asks the running download to stop.
    void EchoCancelRequest();

    bool closeApp = false;
    bool updateCheckReceived = false;
    QString strUpdateVersion;
    QString strUpdateMessage;
    QString strUpdateLink;
    QString strUpdateSha256;

    /// Milliseconds the descriptor may take.
    int requestTimeoutMs = 15000;
    /// Milliseconds the download may stay silent.
    int downloadSilenceMs = 60000;

    QTextEdit* txtUpdateMessage;
    QProgressBar* DownloadProgress;
    QPushButton* btnDownload;
    QPushButton* btnClose;

protected:
    bool event(QEvent* event) override;
    void reject() override;

private:
    void btnDownload_Click();
    void btnClose_Click();
    void ShowDownloadFailed();
    bool startUpdate(const QString& extension, const QString& saveName);
    void connectDownloader();
    bool readDescriptor();

    Shell& m_shell;
    Desktop& m_desktop;
    QString m_vendorBase;
    QString m_betaTag;
    std::unique_ptr<DorvsDL> mydl;
    bool downloadStarted = false;
    bool downloadDone = false;
    bool downloadCancelled = false;
};
