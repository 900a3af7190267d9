/*
 * Downloads one https address into a new file, enforcing a size cap and a silence time-out.
 * StartTheDownLoad opens the file, starts the reply and starts the silence timer. readyRead writes
 * each chunk, and a queued finished signal calls transferEnded, which drains the last bytes, works
 * out the cause from the flags and the reply, keeps or removes the file, and reports through
 * OnStopBinding. KillDorv clears activeBinding, and that is how OnStopBinding tells a cancel from
 * a failure.
 */
#include "dorvsdl.h"

#include "shell/shell.h"
#include "vendor/vendor.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace
{

// A number as a 32-bit signed value, the way the transfer's counters are read.
qint32 as32(qint64 value)
{
    // Keeps the low 32 bits as a signed value. 3 GiB (3221225472) becomes -1073741824, and -1 for
    // an unknown total stays -1.
    return qint32(quint32(quint64(value)));
}

DownloadCause causeOfFailure(QNetworkReply::NetworkError error)
{
    // Maps the reply's error to the owner's cause. Any error not listed becomes DownloadFailure.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::UnknownProxyError:
        return DownloadCause::CannotConnect;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return DownloadCause::ResourceNotFound;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return DownloadCause::ConnectionTimeout;
    case QNetworkReply::SslHandshakeFailedError:
        return DownloadCause::SecurityProblem;
    case QNetworkReply::RemoteHostClosedError:
        return DownloadCause::DataNotAvailable;
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentGoneError:
        return DownloadCause::FileNotFound;
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return DownloadCause::AuthenticationFailure;
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        return DownloadCause::RedirectFailed;
    case QNetworkReply::OperationCanceledError:
        return DownloadCause::Aborted;
    default:
        return DownloadCause::DownloadFailure;
    }
}

} // namespace

QString BindErrorText(DownloadCause cause)
{
    switch (cause) {
    // None and Aborted fall through to "Unknown.". OnStopBinding calls this only for a cause other
    // than None.
    case DownloadCause::None:
    case DownloadCause::Aborted:
        break;
    case DownloadCause::CannotConnect:
        return QStringLiteral("Cannot Connect");
    case DownloadCause::ResourceNotFound:
        return QStringLiteral("Resource Not Found.");
    case DownloadCause::FileNotFound:
        return QStringLiteral("File Not Found.");
    case DownloadCause::DataNotAvailable:
        return QStringLiteral("Data Not Available.");
    case DownloadCause::DownloadFailure:
        return QStringLiteral("Download Failure.");
    case DownloadCause::AuthenticationFailure:
        return QStringLiteral("Authentication Failure.");
    case DownloadCause::ConnectionTimeout:
        return QStringLiteral("Connection Timeout.");
    case DownloadCause::SecurityProblem:
        return QStringLiteral("Security Problem.");
    case DownloadCause::RedirectFailed:
        return QStringLiteral("Redirect Failed.");
    }
    return QStringLiteral("Unknown.");
}

DorvsDL::DorvsDL(Shell& shell, QObject* parent) : QObject(parent), m_shell(shell)
{
    // The manager's default redirect policy. StartTheDownLoad also sets the same policy on each
    // request.
    m_network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    // The transfer fails when the server stays silent for receiveTimeoutMs.
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, [this] {
        // The flag is set before the abort, so transferCause reports ConnectionTimeout instead of
        // the cancellation error that the abort causes.
        m_timedOut = true;
        if (m_transfer)
            m_transfer->abort();
    });
}

DorvsDL::~DorvsDL()
{
    if (!m_transfer)
        return;
    // Disconnected first, so the abort reaches neither the data handler nor the queued end and no
    // event is raised while this object is destroyed.
    m_transfer->disconnect(this);
    m_transfer->abort();
    discardFile();
}

bool DorvsDL::StartTheDownLoad(const QString& File2Download, const QString& File2Save)
{
    if (m_transfer)
        return false;
    const QUrl address(File2Download, QUrl::StrictMode);
    if (!Vendor::IsHttps(address))
        return false;
    m_file.setFileName(File2Save);
    // NewOnly makes the open fail when the file already exists, so an existing file is never
    // overwritten.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    // Flags from the previous transfer are reset, so transferCause judges only this one.
    m_written = 0;
    m_writeFailed = false;
    m_tooLarge = false;
    m_timedOut = false;
    m_killed = false;

    QNetworkRequest request = Vendor::Request(address);
    // The file comes from the host it was asked of: redirects stay on scheme, host and port.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply* transfer = m_network.get(request);
    m_transfer = transfer;
    connect(transfer, &QNetworkReply::readyRead, this, [this, transfer] {
        m_silence.start(receiveTimeoutMs);
        OnDataAvailable(*transfer);
    });
    connect(transfer, &QNetworkReply::metaDataChanged, this, [this, transfer] {
        m_silence.start(receiveTimeoutMs);
        checkAnnouncedLength(*transfer);
    });
    connect(transfer, &QNetworkReply::downloadProgress, this, &DorvsDL::OnProgress);
    // Queued: an abort reports the end at once, and the end comes after the cancel request.
    connect(transfer, &QNetworkReply::finished, this, &DorvsDL::transferEnded,
            Qt::QueuedConnection);
    // Started before any data arrives, so a server that never answers also times out.
    m_silence.start(receiveTimeoutMs);
    activeBinding = transfer;
    emit DorvDLStart();
    return true;
}

void DorvsDL::KillDorv()
{
    if (activeBinding) {
        // No progress is reported once the transfer has been asked to stop.
        disconnect(activeBinding, &QNetworkReply::downloadProgress, this, nullptr);
        // m_killed makes transferCause report Aborted, whatever error the abort leaves on the
        // reply.
        m_killed = true;
        activeBinding->abort();
    } else
        m_shell.DebugMessage(QStringLiteral("Binding Error Ignored"), false);
    emit DorvDLCancelled();
    // Cleared even when there was no transfer. A later call then only logs and raises
    // DorvDLCancelled again.
    activeBinding = nullptr;
}

void DorvsDL::transferEnded()
{
    m_silence.stop();
    QNetworkReply* transfer = m_transfer;
    if (!transfer)
        return;
    transfer->disconnect(this);
    // deleteLater keeps the reply valid through the rest of this call, so its last bytes can still
    // be read.
    transfer->deleteLater();
    OnDataAvailable(*transfer);
    DownloadCause cause = transferCause(*transfer);
    // The file is whole only once its last buffered bytes reached the disk.
    if (cause == DownloadCause::None && !closeFile())
        cause = DownloadCause::DownloadFailure;
    // Any failure, including a failed final flush, removes the partial file.
    if (cause != DownloadCause::None)
        discardFile();
    m_transfer = nullptr;
    OnStopBinding(cause);
}

bool DorvsDL::closeFile()
{
    const bool flushed = m_file.flush();
    m_file.close();
    // Both the flush result and the error after close are checked, so a write that fails only when
    // the file is closed still counts as a failure.
    return flushed && m_file.error() == QFileDevice::NoError;
}

void DorvsDL::discardFile()
{
    // Closed first: remove() leaves a file in place whose last buffered bytes cannot be written.
    m_file.close();
    m_file.remove();
}

qint32 DorvsDL::DeleteDorvCache(const QString& address)
{
    Q_UNUSED(address);
    return 0;
}

void DorvsDL::OnProgress(qint64 progress, qint64 maximum)
{
    if (activeBinding && as32(maximum) > 0)
        emit DorvDLProg(as32(progress), as32(maximum));
}

void DorvsDL::checkAnnouncedLength(QNetworkReply& reply)
{
    // A missing length header converts to 0 and passes. A length equal to maxBytes is still
    // accepted.
    if (reply.header(QNetworkRequest::ContentLengthHeader).toLongLong() <= maxBytes)
        return;
    m_tooLarge = true;
    reply.abort();
}

void DorvsDL::OnDataAvailable(QNetworkReply& reply)
{
    // Once a write or size failure has aborted the reply, further data is ignored.
    if (m_writeFailed || m_tooLarge || !m_file.isOpen() || !reply.isOpen())
        return;
    const QByteArray data = reply.readAll();
    // The cap counts what is already written plus this chunk. With the default 268435456 bytes,
    // 268435000 written plus a 1000-byte chunk is over the cap and stops the transfer.
    if (m_written + data.size() > maxBytes) {
        m_tooLarge = true;
        reply.abort();
        return;
    }
    // A short write counts as a failure: the transfer is aborted and the file is later removed.
    if (m_file.write(data) != data.size()) {
        m_writeFailed = true;
        reply.abort();
        return;
    }
    m_written += data.size();
}

void DorvsDL::OnStopBinding(DownloadCause cause)
{
    // Idle before the owner hears of the end: it may start the next transfer at once.
    const bool cancelled = activeBinding.isNull();
    activeBinding = nullptr;
    if (cause == DownloadCause::None)
        emit DorvDLDone();
    else
        emit DorvDLCrash(cause, BindErrorText(cause), cancelled);
}

DownloadCause DorvsDL::transferCause(QNetworkReply& reply) const
{
    // The order decides the cause: a cancel, then this object's own aborts (write or size), then
    // the time-out, then network errors, and last the HTTP status.
    if (m_killed)
        return DownloadCause::Aborted;
    if (m_writeFailed || m_tooLarge)
        return DownloadCause::DownloadFailure;
    if (m_timedOut)
        return DownloadCause::ConnectionTimeout;
    if (reply.error() != QNetworkReply::NoError)
        return causeOfFailure(reply.error());
    const int http = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only 2xx counts as success, so a response with status 304 and no network error still fails.
    if (http < 200 || http > 299)
        return DownloadCause::DownloadFailure;
    return DownloadCause::None;
}
