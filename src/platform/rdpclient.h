#pragma once

#include <QString>
#include <QStringList>

/// The remote desktop clients of this system.
namespace RdpClient
{

/// Which command line a client understands.
enum class Dialect {
    /// Windows' own client: the .rdp file, -w: -h: or /f, and /v:; it logs in in its own
    /// window and checks the certificate itself.
    Mstsc,
    /// FreeRDP's clients (xfreerdp, sdl-freerdp, wfreerdp).
    FreeRdp,
};

/// The clients looked for on the search path when settings.ini names none, preferred first.
/// Linux: FreeRDP 3's and 2's; Windows: mstsc.exe.
QStringList DefaultPrograms();

/// The name the user is given when none of DefaultPrograms() is found, and what to do.
QString DefaultName();
QString InstallHint();

/// mstsc (by its file name, in any case, with or without ".exe") speaks Mstsc, every other
/// client FreeRdp.
Dialect DialectOf(const QString& program);

} // namespace RdpClient
