#pragma once

#include <QByteArray>
#include <QString>

/// The extension of the downloaded file: the last four characters of the link (the whole
/// link when it is shorter), where ".ex_" stands for ".exe".
QString UpdateExtension(const QString& link);

/// The command that starts the downloaded file, by its extension (exact case): the archive
/// opens in the file browser, the program runs silently. Empty for any other extension.
QString UpdateCommandText(const QString& extension, const QString& saveName);

/// True when hex (either case) is the SHA-256 of the file's content.
bool FileHasSha256(const QString& path, const QString& hex);

/// The file's SHA-256 in lower-case hex; empty when the file cannot be read.
QByteArray FileSha256(const QString& path);

/// What the vendor signs for an update: the descriptor's version, "\n", and the file's
/// SHA-256 in lower-case hex (UTF-8, no line end). Binding the version stops an old signed
/// file from being offered again as a newer release.
QByteArray UpdateSignedText(const QString& version, const QByteArray& sha256Hex);

/// True when signature (base64, padding optional) is a valid Ed25519 signature by publicKey
/// (the 32 raw bytes of an Ed25519 public key) over UpdateSignedText of version and the file.
bool UpdateHasSignature(const QString& path, const QString& version, const QByteArray& publicKey,
                        const QString& signature);

/// True when the file starts with the signature of a zip archive.
bool FileIsZip(const QString& path);

/// Temporary files for downloads.
namespace TempFile
{

/// The system's temporary folder, ending in a separator.
QString TempFolder();

/// Creates a new empty file in the temporary folder, readable only by the user, named after
/// the first three characters of the program's name and ending in ".tmp"; gives its path,
/// or "" when no file could be made. The file reserves the name.
QString NewTempFileName();

} // namespace TempFile
