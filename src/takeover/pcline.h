#pragma once

#include "school/pclist.h"

/// The list window's line for a workstation: its name and, in brackets, its state.
/// A switched-on record whose user is "geen" gets "niemand" as its user.
QString PCDisplayLine(PCRecord& record);

/// What a record's status means, for the report: "staat uit, kan niet aan" (0), "staat uit,
/// kan aan" (1), "staat aan" (2), "staat aan, kan aan" (3); "onbekend" for another value.
QString StatusMeaning(quint8 status);
