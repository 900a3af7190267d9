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

/// What the process arguments ask for; decided before any window exists.
struct Request {
    enum class Action { Run, Help, Version, Check, UsageError };
    Action action = Action::Run;
    /// With Check: the saved location.
    QString location;
    /// With UsageError: what was wrong.
    QString problem;
    /// With Run: one line naming the arguments that are passed over; "" when none is.
    QString warning;
};

/// Reads the process arguments after the program's name. "-d" and "-a" start the program
/// (see ParseCommandLine); "--help", "--version" and "--check <locatie>" stand alone, and
/// elsewhere they are a usage error. Any other argument is passed over with a warning.
Request ParseArguments(const QStringList& arguments);

/// The options, in Dutch, for --help and after a usage error.
QString UsageText();
