#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

/// The desktop's own handlers for files and web addresses, and the start of a downloaded
/// installer. Nothing is waited for; every program is started from an argument list.
class Desktop
{
public:
    virtual ~Desktop() = default;
    /// Opens a file in the desktop's handler for its type (an archive in the archive or file
    /// browser). False when no handler could be started.
    virtual bool openFile(const QString& path) = 0;
    /// Opens a web address in the desktop's browser.
    virtual bool openUrl(const QUrl& url) = 0;
    /// Runs a downloaded Windows installer with its arguments. False when it could not be
    /// started; a system that cannot run Windows programs starts nothing.
    virtual bool runInstaller(const QString& path, const QStringList& arguments) = 0;
};

std::unique_ptr<Desktop> createDesktop();
