#pragma once

#include <QString>
#include <QStringList>

struct CommandLine {
    bool debugmode = false;
    QString altPath; ///< "" normally, "test/" with -a
};

/// Reads the switches from the text after the program's name: it is split at every
/// single space and only the exact parts "-d" and "-a" count.
CommandLine ParseCommandLine(const QString& arguments);

/// The process arguments after the program's name, joined as one command-line text.
QString CommandLineText(const QStringList& arguments);
