#pragma once

#include <QString>

/// The two places the program keeps its settings, set once at startup.
struct SettingsPaths {
    QString ProfilesFolder; // MyPlaces: one <location>.ini per location
    QString SettingsFile;   // settings.ini
};
