#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

class QNetworkRequest;

/// The vendor's web server, which serves the update descriptor, the update files and the
/// online help page. Only HTTPS addresses are ever fetched.
namespace Vendor
{

inline const QString DescriptorPath = QStringLiteral("/docs/Downloads/wp_update");
inline const QString HelpPagePath = QStringLiteral("/docs/Online_help/werkplekpoort.html");

/// The base address the program was built with (empty unless the build set one).
QString BuiltInAddress();

/// The vendor's Ed25519 public key the program was built with (its 32 raw bytes), empty
/// unless the build set one.
QByteArray SigningKey();

/// [General] VendorUrl= of the settings file when the key is present (an empty value turns
/// the vendor off), otherwise the built-in address.
QString BaseAddress(const QString& settingsFile);

/// An https:// address with a host name.
bool IsHttps(const QUrl& url);

/// An https:// address on the host of vendorAddress, itself an https:// address.
bool IsOnVendorHost(const QUrl& url, const QUrl& vendorAddress);

/// The address of a path on the vendor's server; an empty URL when the base address is
/// empty or not an https:// address.
QUrl Address(const QString& baseAddress, const QString& path);

/// A GET of an https:// address: HTTP/1.1 (its status line carries the reason text),
/// redirects followed only to https://, nothing taken from or put in a cache.
QNetworkRequest Request(const QUrl& url);

} // namespace Vendor
