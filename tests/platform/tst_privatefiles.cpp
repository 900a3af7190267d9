/*
 * Tests how PrivateFiles and IniProfile::writeString set permissions. Folders made by makeFolder
 * get 0700, and so does every parent it creates. New files from save, openForSave and writeString
 * get 0600. Files and folders that already exist keep their mode. Each test runs in a fresh
 * temporary folder made by init. Because the umask there is 022, a plain create would give 0755 or
 * 0644, so any 0700 or 0600 seen comes from the code under test.
 */
#include "core/iniprofile.h"
#include "platform/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

/// The program's own folders and files are private; what exists keeps its mode.
class tst_PrivateFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void newFolderAndParents();
    void existingFolderKeepsItsMode();
    void folderWhereAFileLies();
    void writers_data();
    void writers();
    void createIfMissing();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }

    // init replaces the temporary folder before each test, and replacing it removes the previous
    // one.
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace
{

// The permission bits of a file or folder, -1 when it is missing.
int modeOf(const QString& path)
{
    struct stat info {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

bool writeWithMode(const QString& path, const QByteArray& content, int mode)
{
    QFile file(path);
    // The file is closed before chmod; the whole result is true only when opening, writing every
    // byte and chmod all succeed.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           (file.close(), ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void tst_PrivateFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Whatever the user's umask allows, new things are private.
    ::umask(022);
}

void tst_PrivateFiles::newFolderAndParents()
{
    const QString folder = path(QStringLiteral("config/Zelvo/Werkplekpoort"));
    QVERIFY(PrivateFiles::makeFolder(folder));
    QCOMPARE(modeOf(folder), 0700);
    // Every parent the call created is private too.
    QCOMPARE(modeOf(path(QStringLiteral("config/Zelvo"))), 0700);
    QCOMPARE(modeOf(path(QStringLiteral("config"))), 0700);
    // A second call on the existing folder still succeeds.
    QVERIFY(PrivateFiles::makeFolder(folder)); // a second time: it is there
}

void tst_PrivateFiles::existingFolderKeepsItsMode()
{
    const QString parent = path(QStringLiteral("gedeeld"));
    QVERIFY(QDir().mkdir(parent));
    QCOMPARE(::chmod(QFile::encodeName(parent).constData(), 0755), 0);
    QVERIFY(PrivateFiles::makeFolder(parent + QStringLiteral("/MyPlaces")));
    QCOMPARE(modeOf(parent), 0755);
    // Only the folder the call made gets 0700; the existing parent keeps 0755.
    QCOMPARE(modeOf(parent + QStringLiteral("/MyPlaces")), 0700);
}

void tst_PrivateFiles::folderWhereAFileLies()
{
    QVERIFY(writeWithMode(path(QStringLiteral("bestand")), "x", 0600));
    // A path that is a file, or that runs through one, fails.
    QVERIFY(!PrivateFiles::makeFolder(path(QStringLiteral("bestand"))));
    QVERIFY(!PrivateFiles::makeFolder(path(QStringLiteral("bestand/map"))));
}

void tst_PrivateFiles::writers_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<int>("existingMode"); // -1: no file yet
    QTest::addColumn<int>("mode");
    // Each writer meets a new file, expected to become 0600, and existing files with 0644 and
    // 0640, which must keep their modes.
    for (const char* writer : {"save", "openForSave", "ini"}) {
        QTest::addRow("%s, new file", writer) << QString::fromLatin1(writer) << -1 << 0600;
        QTest::addRow("%s, existing 0644", writer) << QString::fromLatin1(writer) << 0644 << 0644;
        QTest::addRow("%s, existing 0640", writer) << QString::fromLatin1(writer) << 0640 << 0640;
    }
}

void tst_PrivateFiles::writers()
{
    QFETCH(QString, writer);
    QFETCH(int, existingMode);
    const QString file = path(QStringLiteral("settings.ini"));
    if (existingMode >= 0)
        QVERIFY(writeWithMode(file, "[General]\r\nOud=1\r\n", existingMode));

    const QByteArray content("[General]\r\nTunnel=40000\r\n");
    if (writer == u"save") {
        QVERIFY(PrivateFiles::save(file, content));
    } else if (writer == u"openForSave") {
        QSaveFile out(file);
        // openForSave only prepares the QSaveFile; the caller writes and commits.
        QVERIFY(PrivateFiles::openForSave(out));
        QCOMPARE(out.write(content), content.size());
        QVERIFY(out.commit());
    } else {
        QVERIFY(IniProfile::writeString(file, QStringLiteral("General"), QStringLiteral("Tunnel"),
                                        QStringLiteral("40000")));
    }
    QTEST(modeOf(file), "mode");
    QVERIFY(readAll(file).contains("Tunnel=40000\r\n"));
}

void tst_PrivateFiles::createIfMissing()
{
    const QString file = path(QStringLiteral("known_hosts"));
    // A new file is made empty with mode 0600.
    QVERIFY(PrivateFiles::createIfMissing(file));
    QCOMPARE(modeOf(file), 0600);
    QCOMPARE(readAll(file), QByteArray());

    const QString shared = path(QStringLiteral("gedeeld_known_hosts"));
    QVERIFY(writeWithMode(shared, "server ssh-ed25519 AAAA\n", 0644));
    // An existing file keeps both its content and its 0644 mode.
    QVERIFY(PrivateFiles::createIfMissing(shared));
    QCOMPARE(modeOf(shared), 0644);
    QCOMPARE(readAll(shared), QByteArray("server ssh-ed25519 AAAA\n"));

    // The call fails when the parent folder does not exist or the path is a folder.
    QVERIFY(!PrivateFiles::createIfMissing(path(QStringLiteral("geen/map/known_hosts"))));
    QVERIFY(QDir().mkdir(path(QStringLiteral("een map"))));
    QVERIFY(!PrivateFiles::createIfMissing(path(QStringLiteral("een map"))));
}

QTEST_GUILESS_MAIN(tst_PrivateFiles)
#include "tst_privatefiles.moc"
