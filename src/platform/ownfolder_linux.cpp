#include "ownfolder.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

/// "" when the entry (not what a link points to) is the user's and only theirs to change.
QString problemOf(const QString& path, const QString& name, bool folder)
{
    struct stat info {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return name + QStringLiteral(" kan niet worden gelezen");
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return name + (folder ? QStringLiteral(" is geen gewone map")
                              : QStringLiteral(" is geen gewoon bestand"));
    if (info.st_uid != ::geteuid())
        return name + QStringLiteral(" is niet van u");
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("anderen mogen ") + name + QStringLiteral(" wijzigen");
    return {};
}

} // namespace

QString OwnFolder::refusal(const QString& folder, const QString& file)
{
    // The folder as the program found itself: a link on the way there is resolved first.
    const QString real = QFileInfo(folder).canonicalFilePath();
    QString problem = problemOf(real.isEmpty() ? folder : real, QStringLiteral("de map"), true);
    if (problem.isEmpty())
        problem = problemOf(file, QFileInfo(file).fileName(), false);
    return problem;
}
