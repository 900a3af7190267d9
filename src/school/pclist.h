#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

/// One workstation of the school's list.
struct PCRecord {
    QString Mac;
    QString Name;      // lower case
    QString User;      // "geen": nobody is logged on
    quint8 Status = 0; // bit value 2: switched on; bit value 1: can be woken
};

/// The workstation list of the last fetch.
struct PcsContext {
    QList<PCRecord> PCList;
    bool WakeablePresent = false; // a record with Status 1 or 3 was filled
};

/// Parses the list script's answer into pcs.PCList (one record per line, at that line's
/// index) and sets pcs.WakeablePresent. Returns the number of records filled, or -1 when the
/// text holds no "#". On a format failure (a data line with fewer than four columns or a
/// status that is not a whole number 0-255, or more lines than a list can index) returns
/// nothing; what was filled up to the failing field stays.
std::optional<qint16> ParsePCList(const QString& text, PcsContext& pcs);
