#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <memory>
#include <openssl/evp.h>

/// An Ed25519 key pair made for one test: the vendor's side of a signed update.
class TestSigner
{
public:
    TestSigner() : m_key(makeKey(), &EVP_PKEY_free) {}

    bool isValid() const { return m_key != nullptr; }

    /// The public key's 32 raw bytes, as the build names it.
    QByteArray publicKey() const
    {
        QByteArray raw(32, '\0');
        size_t size = size_t(raw.size());
        if (!m_key ||
            EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(raw.data()),
                                        &size) != 1 ||
            size != 32)
            return {};
        return raw;
    }

    /// The base64 of the signature over content, as the descriptor carries it.
    QByteArray sign(const QByteArray& content) const
    {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                              &EVP_MD_CTX_free);
        QByteArray signature(64, '\0');
        size_t size = size_t(signature.size());
        if (!m_key || !context ||
            EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
            EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(content.constData()),
                           size_t(content.size())) != 1)
            return {};
        signature.resize(qsizetype(size));
        return signature.toBase64();
    }

    /// The descriptor's signature for an update: over the version, "\n" and the file's
    /// SHA-256 in lower-case hex, as the vendor's publishing step makes it.
    QByteArray signUpdate(const QString& version, const QByteArray& content) const
    {
        return sign(version.toUtf8() + '\n' +
                    QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    }

private:
    static EVP_PKEY* makeKey()
    {
        EVP_PKEY* key = nullptr;
        const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
            EVP_PKEY_keygen(context.get(), &key) != 1)
            return nullptr;
        return key;
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};
