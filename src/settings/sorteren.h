#pragma once

#include <QString>
#include <QStringList>

void SwapValues(QString& a, QString& b);

/// Ascending by plain character codes (every upper-case letter before every lower-case
/// one, "" first); equal texts are never exchanged.
void SortStrings(QStringList& texts);

/// The entries sorted with SortStrings, empty ones dropped (duplicates stay).
QStringList SortedEntries(QStringList entries);
