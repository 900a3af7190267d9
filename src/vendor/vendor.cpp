/*
 * Builds the addresses and requests used to reach the vendor's server. The base address comes from
 * the settings file or the build; Address joins it with a path and keeps the result only when it
 * is https with a host; Request prepares the GET for such an address.
 */
#include "vendor.h"

#include "core/iniprofile.h"

#include <QNetworkRequest>

namespace Vendor
{

QString BuiltInAddress()
{
    return QStringLiteral(WPP_VENDOR_URL);
}

QByteArray SigningKey()
{
    return QByteArray::fromBase64(QByteArrayLiteral(WPP_VENDOR_KEY));
}

QString BaseAddress(const QString& settingsFile)
{
    const std::optional<IniDocument> settings = IniDocument::load(settingsFile);
    if (settings) {
        const QString configured =
            settings->value(QStringLiteral("General"), QStringLiteral("VendorUrl"));
        // isNull rather than isEmpty: a key that is present but empty is returned as it is, and
        // Address then turns it into an empty URL.
        if (!configured.isNull())
            return configured;
    }
    return BuiltInAddress();
}

bool IsHttps(const QUrl& url)
{
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

bool IsOnVendorHost(const QUrl& url, const QUrl& vendorAddress)
{
    return IsHttps(url) && IsHttps(vendorAddress) && url.host() == vendorAddress.host();
}

QUrl Address(const QString& baseAddress, const QString& path)
{
    QString base = baseAddress.trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    if (base.isEmpty())
        return {};
    // StrictMode rejects malformed input rather than repairing it, so a bad address ends as an
    // empty URL.
    const QUrl url(base + path, QUrl::StrictMode);
    return IsHttps(url) ? url : QUrl();
}

QNetworkRequest Request(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Both cache attributes are set, so a response is neither served from a cache nor stored in
    // one.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

} // namespace Vendor
