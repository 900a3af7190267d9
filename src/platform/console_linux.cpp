/*
 * Linux: there is nothing to attach to, and a display counts as available when any of three
 * environment variables is non-empty.
 */
#include "console.h"

#include <QtGlobal>

namespace Console
{

void UseParentConsole() {}

bool DisplayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace Console
