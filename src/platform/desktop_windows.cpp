#include "desktop.h"

// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <QDir>

namespace
{

/// One argument as CommandLineToArgvW reads it back: quoted when it holds a blank or a
/// quote, with the backslashes before a quote doubled.
QString quoted(const QString& argument)
{
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) &&
        !argument.contains(QLatin1Char('\t')) && !argument.contains(QLatin1Char('"')))
        return argument;
    QString result(QLatin1Char('"'));
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"'))
            result += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        else
            result += QString(backslashes, QLatin1Char('\\'));
        backslashes = 0;
        result += c;
    }
    result += QString(backslashes * 2, QLatin1Char('\\'));
    return result + QLatin1Char('"');
}

bool shellOpen(const QString& file, const QString& parameters = {})
{
    const std::wstring target = file.toStdWString();
    const std::wstring arguments = parameters.toStdWString();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.lpParameters = parameters.isEmpty() ? nullptr : arguments.c_str();
    info.nShow = SW_SHOWNORMAL;
    return ::ShellExecuteExW(&info);
}

/// Windows: the shell starts the handler of a file or address, and runs an installer itself
/// (asking for elevation where the installer needs it).
class WindowsDesktop : public Desktop
{
public:
    bool openFile(const QString& path) override
    {
        return shellOpen(QDir::toNativeSeparators(QDir(path).absolutePath()));
    }

    bool openUrl(const QUrl& url) override
    {
        // The shell would run a program named by any other kind of address.
        const QString scheme = url.scheme().toLower();
        if (scheme != u"https" && scheme != u"http")
            return false;
        return shellOpen(url.toString(QUrl::FullyEncoded));
    }

    bool runInstaller(const QString& path, const QStringList& arguments) override
    {
        QStringList parameters;
        for (const QString& argument : arguments)
            parameters << quoted(argument);
        return shellOpen(QDir::toNativeSeparators(QDir(path).absolutePath()),
                         parameters.join(QLatin1Char(' ')));
    }
};

} // namespace

std::unique_ptr<Desktop> createDesktop()
{
    return std::make_unique<WindowsDesktop>();
}
