#include "descriptorrequest.h"

#include "platform/eventwait.h"
#include "platform/iniprofile.h"
#include "vendor.h"

#include <QNetworkReply>
#include <QStringDecoder>
#include <memory>

namespace
{

QString headerBlock(const QNetworkReply& reply)
{
    QString block = QStringLiteral("HTTP/1.1 ") +
                    reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toString() + u' ' +
                    reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString() +
                    QStringLiteral("\r\n");
    for (const auto& [name, value] : reply.rawHeaderPairs())
        block += QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromLatin1(value) +
                 QStringLiteral("\r\n");
    return block;
}

// The server answered with an error status (404, 500, ...): still an answer.
bool isErrorStatus(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownContentError) ||
           error == QNetworkReply::ProtocolInvalidOperationError ||
           (error >= QNetworkReply::InternalServerError &&
            error <= QNetworkReply::UnknownServerError);
}

QString text(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8.decode(bytes);
    return utf8.hasError() ? fromWindows1252(bytes) : decoded;
}

} // namespace

DescriptorRequest::DescriptorRequest(QObject* parent) : QObject(parent) {}

DescriptorRequest::Outcome DescriptorRequest::get(const QUrl& url, int limitMs)
{
    m_header.clear();
    m_body.clear();
    if (!Vendor::IsHttps(url))
        return Outcome::Failed;

    const std::unique_ptr<QNetworkReply> reply(m_network.get(Vendor::Request(url)));
    EventWait wait;
    connect(reply.get(), &QNetworkReply::metaDataChanged, this,
            [this] { emit StateChanged(ResponseReceived); });
    connect(reply.get(), &QNetworkReply::finished, this, [&wait] { wait.finish(); });
    const EventWait::End end = wait.run(limitMs);
    if (end != EventWait::End::Finished) {
        reply->disconnect(this);
        reply->abort();
        return end == EventWait::End::TimedOut ? Outcome::TimedOut : Outcome::ProgramEnding;
    }
    const bool answered =
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
        (reply->error() == QNetworkReply::NoError || isErrorStatus(reply->error()));
    if (!answered) {
        emit StateChanged(Error);
        return Outcome::Failed;
    }
    m_header = headerBlock(*reply);
    m_body = text(reply->readAll());
    emit StateChanged(ResponseCompleted);
    return Outcome::Answered;
}
