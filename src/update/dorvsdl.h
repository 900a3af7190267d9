#pragma once

#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QNetworkReply;
class Shell;

/// Why a transfer ended, as the download's owner sees it.
enum class DownloadCause {
    None,
    CannotConnect,
    ResourceNotFound,
    FileNotFound,
    DataNotAvailable,
    DownloadFailure,
    AuthenticationFailure,
    ConnectionTimeout,
    SecurityProblem,
    RedirectFailed,
    Aborted,
};

/// The text of a transfer's cause ("Unknown." for an aborted one).
QString BindErrorText(DownloadCause cause);

/// Downloads one https:// address into a new file and reports start, progress, the end
/// (done or crash) and cancel requests as five events. StartTheDownLoad starts the transfer;
/// its end is reported on a later turn of the event loop, so a cancel request (KillDorv)
/// from a window handler always comes before the end it causes.
class DorvsDL : public QObject
{
    Q_OBJECT
public:
    explicit DorvsDL(Shell& shell, QObject* parent = nullptr);
    /// A running transfer is dropped at once, without events, and its file removed.
    ~DorvsDL() override;

    /// Starts downloading the address into File2Save, which must not exist yet and is
    /// created readable only by the user. True when the transfer began: DorvDLStart is
    /// raised now, DorvDLDone or DorvDLCrash follow when it ends. Refuses (false, no event)
    /// while a transfer runs, an address that is not https:// and a file that cannot be
    /// created. A file that did not receive a whole transfer is removed.
    bool StartTheDownLoad(const QString& File2Download, const QString& File2Save);
    /// Asks the running transfer to stop: its connection is closed at once and it ends with
    /// DorvDLCrash, Cancelled set. Raises DorvDLCancelled in every case.
    void KillDorv();
    /// There is no download cache to clear: always 0.
    qint32 DeleteDorvCache(const QString& address);

    /// Milliseconds without any data after which a transfer fails with a time-out.
    int receiveTimeoutMs = 60000;
    /// The largest file accepted: a transfer that announces or delivers more is stopped and
    /// fails with DownloadFailure.
    qint64 maxBytes = qint64(256) * 1024 * 1024;

signals:
    void DorvDLStart();
    void DorvDLDone();
    void DorvDLCrash(DownloadCause cause, const QString& DorvErrDescr, bool Cancelled);
    void DorvDLCancelled();
    void DorvDLProg(qint32 DorvBytesIn, qint32 DorvTotalBytes);

private:
    void OnProgress(qint64 progress, qint64 maximum);
    void OnDataAvailable(QNetworkReply& reply);
    void checkAnnouncedLength(QNetworkReply& reply);
    void transferEnded();
    /// Writes what is still buffered and closes the file; false when any of it failed.
    bool closeFile();
    void discardFile();
    void OnStopBinding(DownloadCause cause);
    DownloadCause transferCause(QNetworkReply& reply) const;

    Shell& m_shell;
    QNetworkAccessManager m_network;
    /// The running transfer until its end has been reported.
    QPointer<QNetworkReply> m_transfer;
    /// The transfer while it may be cancelled; empty once KillDorv has asked it to stop.
    QPointer<QNetworkReply> activeBinding;
    QTimer m_silence;
    QFile m_file;
    qint64 m_written = 0;
    bool m_writeFailed = false;
    bool m_tooLarge = false;
    bool m_timedOut = false;
    bool m_killed = false;
};
