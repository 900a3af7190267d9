#include "desktop.h"

#include <QProcess>

namespace
{

/// Linux: xdg-open hands files and addresses to the desktop's chosen programs.
class XdgDesktop : public Desktop
{
public:
    bool openFile(const QString& path) override
    {
        return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
    }

    bool openUrl(const QUrl& url) override
    {
        return QProcess::startDetached(QStringLiteral("xdg-open"),
                                       {url.toString(QUrl::FullyEncoded)});
    }

    bool runInstaller(const QString&, const QStringList&) override
    {
        // A Windows installer cannot run here.
        return false;
    }
};

} // namespace

std::unique_ptr<Desktop> createDesktop()
{
    return std::make_unique<XdgDesktop>();
}
