#include "watchedprocess.h"

#include <windows.h>

void WatchedProcess::startInOwnSession(QProcess& process)
{
    // A group of its own: a Ctrl+C in this program's console does not reach it. A console
    // program gets no console window (Qt adds that when this program has none itself).
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->flags |= CREATE_NEW_PROCESS_GROUP;
    });
}
