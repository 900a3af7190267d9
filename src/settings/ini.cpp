/*
 * Thin wrappers that pass the program's INI reads and writes to IniProfile.
 */
#include "ini.h"

#include "core/iniprofile.h"

QString ReadIniValue(const QString& path, const QString& section, const QString& key)
{
    return IniProfile::readString(path, section, key);
}

void WriteIniValue(const QString& path, const QString& section, const QString& key,
                   const QString& value)
{
    IniProfile::writeString(path, section, key, value);
}

void WriteIniSection(const QString& path, const QString& section, const QString& content)
{
    // Example: "a=1\0b=2\0" gives the entries "a=1" and "b=2"; empty pieces are dropped.
    IniProfile::writeSection(path, section, content.split(QChar(0), Qt::SkipEmptyParts));
}
