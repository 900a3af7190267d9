/*
 * Helpers for a downloaded update file: they derive its extension and the command that starts it,
 * hash it with SHA-256, check an Ed25519 signature over the version and that hash, recognise a zip
 * by its first bytes, and reserve a temporary file name for the download. UpdateHasSignature
 * builds on FileSha256 and UpdateSignedText, so the signed text and the plain hash check use the
 * same lower-case hex form. None of the functions keep state between calls.
 */
#include "updatefile.h"

#include "platform/program.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <memory>
#include <openssl/evp.h>

namespace
{

// Raw Ed25519 public keys are 32 bytes and signatures 64; inputs of any other length are refused
// before OpenSSL is called.
constexpr qsizetype kEd25519KeySize = 32;
constexpr qsizetype kEd25519SignatureSize = 64;

} // namespace

QString UpdateExtension(const QString& link)
{
    // For a link ending "setup.ex_" this gives ".ex_", which is mapped to ".exe"; a link shorter
    // than four characters comes back whole.
    const QString extension = link.right(4);
    return extension == u".ex_" ? QStringLiteral(".exe") : extension;
}

QString UpdateCommandText(const QString& extension, const QString& saveName)
{
    // Comparisons are exact, so ".ZIP" or ".EXE" fall through to the empty command.
    if (extension == u".zip")
        return QStringLiteral("explorer.exe /root,\"") + saveName + QStringLiteral("\\\"");
    if (extension == u".exe")
        return saveName + QStringLiteral(" /silent");
    return {};
}

QByteArray FileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the file to its end; a read failure gives an empty result rather than the hash
    // of part of the file.
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

bool FileHasSha256(const QString& path, const QString& hex)
{
    const QByteArray sum = FileSha256(path);
    // The empty check keeps an unreadable file from ever matching; hex is lower-cased because
    // toHex always gives lower case.
    return !sum.isEmpty() && QString::fromLatin1(sum) == hex.toLower();
}

QByteArray UpdateSignedText(const QString& version, const QByteArray& sha256Hex)
{
    // For example, version "2.1" and hash "ab12…" give the bytes "2.1\nab12…", with no newline at
    // the end.
    return version.toUtf8() + '\n' + sha256Hex.toLower();
}

bool UpdateHasSignature(const QString& path, const QString& version, const QByteArray& publicKey,
                        const QString& signature)
{
    const auto decoded = QByteArray::fromBase64Encoding(signature.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // AbortOnBase64DecodingErrors makes any stray character fail the decode, and both lengths are
    // checked before the file is hashed.
    if (!decoded || decoded.decoded.size() != kEd25519SignatureSize ||
        publicKey.size() != kEd25519KeySize)
        return false;
    // The signature covers the version plus the file's hash, not the file bytes themselves.
    const QByteArray sum = FileSha256(path);
    if (sum.isEmpty())
        return false;
    const QByteArray signedText = UpdateSignedText(version, sum);

    // The unique_ptr deleters free the key and the context on every return path.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                    size_t(publicKey.size())),
        &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest argument is null and EVP_DigestVerify checks
    // the whole message in one call.
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only a return of 1 counts; 0 (a bad signature) and negative values (errors) both give false.
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char*>(decoded.decoded.constData()),
                            size_t(decoded.decoded.size()),
                            reinterpret_cast<const unsigned char*>(signedText.constData()),
                            size_t(signedText.size())) == 1;
}

bool FileIsZip(const QString& path)
{
    QFile file(path);
    // A file shorter than four bytes reads fewer bytes and so never matches.
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArrayLiteral("PK\x03\x04");
}

namespace TempFile
{

QString TempFolder()
{
    QString folder = QDir::tempPath();
    // The separator is added only when missing, so callers can append a file name directly.
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString NewTempFileName()
{
    // completeBaseName drops only the last suffix, e.g. "program.exe" gives "program" and the
    // prefix "pro".
    const QString prefix = QFileInfo(Program::executableName()).completeBaseName().left(3);
    QTemporaryFile file(TempFolder() + prefix + QStringLiteral("XXXXXX.tmp"));
    // With auto-remove off, the file stays on disk after the QTemporaryFile is destroyed, keeping
    // the name reserved; QTemporaryFile replaces XXXXXX with a unique part.
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    return file.fileName();
}

} // namespace TempFile
