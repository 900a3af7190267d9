#include "desktop.h"
#include "processstart.h"

namespace
{

/// Linux: xdg-open hands files and addresses to the programs the desktop has chosen.
class XdgDesktop : public Desktop
{
public:
    bool openFile(const QString& path) override { return xdgOpen(path); }

    bool openUrl(const QUrl& url) override { return xdgOpen(url.toString(QUrl::FullyEncoded)); }

    bool runInstaller(const QString&, const QStringList&) override
    {
        // A Windows installer cannot run here.
        return false;
    }

private:
    static bool xdgOpen(const QString& argument)
    {
        const QString program = ProcessStart::FindProgram({QStringLiteral("xdg-open")});
        return !program.isEmpty() && ProcessStart::StartDetached(program, {argument}).isEmpty();
    }
};

} // namespace

std::unique_ptr<Desktop> createDesktop()
{
    return std::make_unique<XdgDesktop>();
}
