#pragma once

#include <QString>
#include <QStringList>

/// The path of the remote desktop file beside the program.
QString getLatestRDPfile(const QString& programFolder);

/// The size switch for the stored Resolution, with its spaces: " -w:1024 -h:768 ",
/// " /f " or, for anything but "0" to "4", one space.
QString SizeSwitch(const QString& stored);

/// The command line the program asks for, as it is traced:
/// mstsc.exe "<rdp file>"<size switch> /v:127.0.0.1:<port>.
QString RemoteDesktopCommandLine(const QString& rdpFile, const QString& stored,
                                 const QString& PCpoort);

/// FreeRDP's size arguments for the stored Resolution, from the same table.
QStringList ClientSizeArguments(const QString& stored);

/// mstsc's argument list: the file, the size switch of the table without its spaces, and
/// /v:127.0.0.1:<port>. It checks the certificate and asks the login itself.
QStringList MstscArguments(const QString& rdpFile, const QString& stored, const QString& PCpoort);

/// What the FreeRDP client is started with besides the file, the size and the port.
struct ClientSecurity {
    /// The workstation's certificate that the user trusts (colon-separated SHA-256 hex):
    /// the client accepts this one and refuses any other without asking.
    QString fingerprint;
    /// Empty: TLS only, the workstation's own login screen. Otherwise network level
    /// authentication as this user, the password read from standard input.
    QString nlaUser;
};

/// The FreeRDP client's argument list for a client of that major version. Its window is
/// titled after the workstation.
QStringList ClientArguments(const QString& rdpFile, const QString& stored, const QString& PCpoort,
                            const QString& workstation, const ClientSecurity& security,
                            int majorVersion);

/// The system's clients looked for when none is chosen, preferred first.
QStringList ClientProgramNames();

/// The major version in the output of "<client> --version"; 0 when it names none.
int ClientMajorVersion(const QByteArray& versionOutput);

/// The major version a client's file name stands for, when the client does not tell:
/// FreeRDP 3's clients end in "3".
int ClientMajorVersionByName(const QString& program);
