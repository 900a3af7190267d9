#pragma once

#include <QString>

/// Settings of other programs that this program makes for the user at every start.
namespace SystemSettings
{

/// Windows: the remote desktop client keeps its connection bar pinned (PinConnectionBar = 1
/// under HKEY_CURRENT_USER\Software\Microsoft\Terminal Server Client) and the system's
/// internet library waits 60 seconds for an answer (ReceiveTimeout = 60000 under
/// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings). Failures
/// are passed by. Linux: nothing.
void WriteAtStartup();

/// Sets a DWORD value in an existing registry key named by its full path
/// ("HKEY_CURRENT_USER\..."); the key is not created. True when the value was set; always
/// false where there is no registry.
bool SetDWordValue(const QString& keyPath, const QString& valueName, quint32 value);

} // namespace SystemSettings
