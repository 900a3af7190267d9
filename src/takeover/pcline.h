#pragma once

#include "school/pclist.h"

/// The list window's line for a workstation: its name and, in brackets, its state.
/// A switched-on record whose user is "geen" gets "niemand" as its user.
QString PCDisplayLine(PCRecord& record);
