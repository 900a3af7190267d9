#pragma once

/// The console of the command line the program was started from.
namespace Console
{

/// Lets --help, --version and --check write there. Windows: a program with windows has no
/// console of its own, so it takes the one of the program that started it, for standard
/// output and error that do not already lead to a file or pipe. Linux: nothing to do.
void UseParentConsole();

/// Whether windows can be shown. Linux: a display server is named (DISPLAY or
/// WAYLAND_DISPLAY, or a Qt platform in QT_QPA_PLATFORM). Windows: always.
bool DisplayAvailable();

} // namespace Console
