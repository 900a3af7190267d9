#include "rdpclient.h"

#include <QtGlobal>

namespace RdpClient
{

Dialect DialectOf(const QString& program)
{
    // Either separator: a path from settings.ini may use the other one.
    const qsizetype slash = qMax(program.lastIndexOf(u'/'), program.lastIndexOf(u'\\'));
    const QString name = program.mid(slash + 1).toLower();
    return name == u"mstsc" || name == u"mstsc.exe" ? Dialect::Mstsc : Dialect::FreeRdp;
}

} // namespace RdpClient
