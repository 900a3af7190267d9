/*
 * Windows: attaches to the parent's console and points at it only those standard streams that lead
 * nowhere; windows always count as showable.
 */
#include "console.h"

#include <cstdio>
#include <windows.h>

namespace Console
{

namespace
{

bool leadsSomewhere(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    // A handle of unknown type counts as leading nowhere.
    return handle && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

void UseParentConsole()
{
    const bool output = leadsSomewhere(STD_OUTPUT_HANDLE);
    const bool errors = leadsSomewhere(STD_ERROR_HANDLE);
    // When both streams already go somewhere, or there is no parent console to attach to, nothing
    // changes.
    if ((output && errors) || !::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!output && std::freopen("CONOUT$", "w", stdout))
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!errors && std::freopen("CONOUT$", "w", stderr))
        std::setvbuf(stderr, nullptr, _IONBF, 0);
}

bool DisplayAvailable()
{
    return true;
}

} // namespace Console
