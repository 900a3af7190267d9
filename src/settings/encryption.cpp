/*
 * Scrambles a stored password by raising each Windows-1252 code by a digit key that leads the
 * text, and reverses the shift on reading.
 */
#include "encryption.h"

#include "core/iniprofile.h"

#include <QRandomGenerator>

int RandomPasswordKey()
{
    return QRandomGenerator::global()->bounded(1, 10);
}

std::optional<QString> EncryptPassword(const QString& password, int key)
{
    auto bytes = toWindows1252(password);
    if (!bytes || key < 0 || key > 9)
        return std::nullopt;
    for (char& b : *bytes) {
        // Example: "ab" with key 3 becomes "3de"; a code of 254 with key 3 gives 257, and the
        // whole call fails.
        const int code = static_cast<unsigned char>(b) + key;
        if (code > 255)
            return std::nullopt;
        b = static_cast<char>(code);
    }
    return QString::number(key) + fromWindows1252(*bytes);
}

QString DecryptPassword(const QString& scrambled)
{
    if (scrambled.size() < 2 || scrambled.front() < u'0' || scrambled.front() > u'9')
        return {};
    // The leading digit is the key; a key of 0 returns the text unchanged.
    const int key = scrambled.front().unicode() - u'0';
    auto bytes = toWindows1252(scrambled.mid(1));
    if (!bytes)
        return {};
    for (char& b : *bytes) {
        const int code = static_cast<unsigned char>(b) - key;
        if (code < 0)
            return {};
        b = static_cast<char>(code);
    }
    return fromWindows1252(*bytes);
}
