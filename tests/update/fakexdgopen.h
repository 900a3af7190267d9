#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

/// Puts an xdg-open first on PATH that only writes its arguments to a file, so the real
/// desktop backend starts a real process without opening anything on the test machine.
class FakeXdgOpen
{
public:
    FakeXdgOpen()
    {
        QFile script(m_dir.filePath(QStringLiteral("xdg-open")));
        if (script.open(QIODevice::WriteOnly)) {
            script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/opened\"\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        m_oldPath = qgetenv("PATH");
        const QByteArray path = m_dir.path().toLocal8Bit() + ':' + m_oldPath;
        qputenv("PATH", path);
    }
    ~FakeXdgOpen() { qputenv("PATH", m_oldPath); }

    /// The arguments xdg-open was given so far, one per line; waits a little for the process.
    QStringList opened() const
    {
        QFile log(m_dir.filePath(QStringLiteral("opened")));
        for (int i = 0; i < 50 && !log.exists(); ++i)
            QTest::qWait(20);
        QTest::qWait(50);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLocal8Bit(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};
