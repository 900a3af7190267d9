#include "secretmemory.h"

#include "secretmemory_p.h"

#include <QByteArray>
#include <QString>

namespace SecretMemory
{

// Shrinking to nothing keeps the (now zeroed) buffer with its holder.
void wipe(QString& text)
{
    if (text.isDetached()) {
        zero(text.data(), std::size_t(text.size()) * sizeof(QChar));
        text.resize(0);
    } else {
        text = QString();
    }
}

void wipe(QByteArray& bytes)
{
    if (bytes.isDetached()) {
        zero(bytes.data(), std::size_t(bytes.size()));
        bytes.resize(0);
    } else {
        bytes = QByteArray();
    }
}

} // namespace SecretMemory
