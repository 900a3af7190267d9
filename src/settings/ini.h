#pragma once

#include <QString>

/// The program's INI access. A missing file, section or key reads as ""; a value reads
/// trimmed, without one pair of enclosing quotes and cut to its first 254 characters.
/// Writes that fail change nothing and say nothing.
QString ReadIniValue(const QString& path, const QString& section, const QString& key);
/// An empty value leaves the key with nothing after "="; it does not delete the key.
void WriteIniValue(const QString& path, const QString& section, const QString& key,
                   const QString& value);
/// The content ("key=value" entries separated by '\0', as the Windows call takes them)
/// replaces the whole section; empty content creates or empties it.
void WriteIniSection(const QString& path, const QString& section, const QString& content);
