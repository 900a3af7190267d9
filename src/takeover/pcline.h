#pragma once

#include "school/pclist.h"

class QComboBox;

/// The list window's line for a workstation: its name and, in brackets, its state.
/// A switched-on record whose user is "geen" gets "niemand" as its user.
QString PCDisplayLine(PCRecord& record);

/// The workstation's name in a list line: the text before its first space ("" without one).
QString PCLineName(const QString& line);

/// Fills select with the sorted lines of the named records and selects the line of the
/// workstation named remembered, else the first line.
void FillPCSelect(QComboBox& select, QList<PCRecord>& records, const QString& remembered);

/// What a record's status means, for the report: "staat uit, kan niet aan" (0), "staat uit,
/// kan aan" (1), "staat aan" (2), "staat aan, kan aan" (3); "onbekend" for another value.
QString StatusMeaning(quint8 status);
