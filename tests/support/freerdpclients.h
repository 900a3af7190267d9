#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

/// The FreeRDP clients the tests use: FreeRDP 2 is the system's xfreerdp, FreeRDP 3 the
/// system's xfreerdp3 or else a copy of the one in WPP_FREERDP3_DIR (bin/xfreerdp3 and its
/// libraries in lib/, found through the run path ../lib). That folder's library links may
/// have been stored as small files that name their target; the copy has them as links again.
class FreeRdpClients
{
public:
    FreeRdpClients()
        : m_freeRdp2(QStandardPaths::findExecutable(QStringLiteral("xfreerdp"))),
          m_freeRdp3(QStandardPaths::findExecutable(QStringLiteral("xfreerdp3")))
    {
        if (m_freeRdp3.isEmpty())
            m_freeRdp3 = copyOfFreeRdp3();
    }

    /// The client of this major version; "" when the tests have none.
    QString client(int major) const
    {
        return major == 3 ? m_freeRdp3 : major == 2 ? m_freeRdp2 : QString();
    }

    /// The major version of the test school's shadow server: 3's where it is installed.
    static int shadowServerMajor()
    {
        return QStandardPaths::findExecutable(QStringLiteral("freerdp-shadow-cli3")).isEmpty() ? 2
                                                                                               : 3;
    }

    /// A client of either version, FreeRDP 2 first; "" when there is none.
    QString any() const { return m_freeRdp2.isEmpty() ? m_freeRdp3 : m_freeRdp2; }

    /// The major version of any().
    int anyMajor() const { return m_freeRdp2.isEmpty() ? 3 : 2; }

private:
    QString copyOfFreeRdp3()
    {
#ifdef WPP_FREERDP3_DIR
        const QDir source(QStringLiteral(WPP_FREERDP3_DIR));
        const QString client = source.filePath(QStringLiteral("bin/xfreerdp3"));
        if (!QFileInfo(client).isExecutable() || !m_dir.isValid())
            return {};
        const QDir copy(m_dir.path());
        if (!copy.mkpath(QStringLiteral("bin")) || !copy.mkpath(QStringLiteral("lib")))
            return {};
        const QString target = copy.filePath(QStringLiteral("bin/xfreerdp3"));
        if (!QFile::copy(client, target))
            return {};
        const QDir libraries(source.filePath(QStringLiteral("lib")));
        for (const QFileInfo& library : libraries.entryInfoList(QDir::Files)) {
            const QString name = copy.filePath(QStringLiteral("lib/") + library.fileName());
            const QString linked = linkedName(library);
            if (!(linked.isEmpty() ? QFile::copy(library.filePath(), name)
                                   : QFile::link(linked, name)))
                return {};
        }
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner);
        return target;
#else
        return {};
#endif
    }

    /// The sibling a stored link names, "" for a real file.
    static QString linkedName(const QFileInfo& file)
    {
        if (file.isSymLink() || file.size() > 255)
            return {};
        QFile text(file.filePath());
        if (!text.open(QIODevice::ReadOnly))
            return {};
        const QString name = QString::fromUtf8(text.readAll()).trimmed();
        const bool sibling = !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
                             QFileInfo::exists(file.dir().filePath(name));
        return sibling ? name : QString();
    }

    QTemporaryDir m_dir;
    QString m_freeRdp2;
    QString m_freeRdp3;
};
