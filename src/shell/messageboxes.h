#pragma once

#include <QString>

enum class BoxIcon { None, Information, Warning, Question };
enum class BoxButtons { Ok, YesNo, YesNoDefaultNo };
enum class BoxAnswer { Ok, Yes, No };

/// Modal message boxes. Every box the program shows goes through this service,
/// so tests can record the boxes and script the answers.
class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    /// A box with a report also offers "Verslag kopiëren", which puts the report on the
    /// clipboard.
    virtual BoxAnswer show(const QString& text, const QString& title, BoxIcon icon,
                           BoxButtons buttons = BoxButtons::Ok,
                           const QString& report = QString()) = 0;
};
