#pragma once

#include <QString>
#include <QStringList>

class QComboBox;

void SwapValues(QString& a, QString& b);

/// Ascending by plain character codes (every upper-case letter before every lower-case
/// one, "" first); equal texts are never exchanged.
void SortStrings(QStringList& texts);

/// Sorts the entries, drops empty ones (duplicates stay) and selects the first entry.
void SortComboBox(QComboBox* list);
