/*
 * Tests how Program::dataFolderFor picks the settings folder for an executable folder, and how
 * Program::dataFolder lets an environment variable override that choice. XDG_CONFIG_HOME points
 * into a temporary home, so the fallback folder, config/<organization>/<application>, is made
 * there. init empties it before each test. Rows build the executable folder and a settings.ini
 * (file, folder or elsewhere) first, then compare the chosen path, the notice and the modes of
 * what the call made. A portable folder must be the user's own, not writable by group or others,
 * and hold a regular settings.ini; otherwise the fallback is chosen with a notice that gives the
 * reason.
 */
#include "platform/program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

/// Which folder holds the settings: beside the executable when a portable copy carries its
/// own settings.ini there, otherwise the user's configuration folder.
class tst_DataFolder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // This keeps the fallback folder inside the temporary home, away from the user's real
        // configuration.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
        // With these names the fallback path is configHome() followed by organization and
        // application, as compared in the tests.
        QCoreApplication::setOrganizationName(QStringLiteral("Zelvo"));
        QCoreApplication::setApplicationName(QStringLiteral("Werkplekpoort"));
        ::umask(022);
    }

    // Removing the fallback folder before each test lets folder() check that the call itself made
    // it, and with which modes.
    void init() { QDir(configHome()).removeRecursively(); }

    void folder_data()
    {
        QTest::addColumn<QString>("exeFolder");
        QTest::addColumn<QString>("settingsFile"); // made before the decision; empty: none
        QTest::addColumn<bool>("portable");
        const QString stick = m_home.path() + QStringLiteral("/stick");
        const QString local = m_home.path() + QStringLiteral("/local/bin");
        // Only this row has a regular settings.ini beside the executable, so only it is portable.
        QTest::newRow("portable copy with its settings.ini")
            << stick << stick + QStringLiteral("/settings.ini") << true;
        QTest::newRow("writable folder without settings.ini") << local << QString() << false;
        // The trailing slash makes folder() create a directory named settings.ini, which must not
        // count as the settings file.
        QTest::newRow("settings.ini is a folder")
            << local << local + QStringLiteral("/settings.ini/") << false;
        QTest::newRow("settings.ini elsewhere only")
            << local << m_home.path() + QStringLiteral("/settings.ini") << false;
        // This path lies outside the temporary home, so the test neither makes nor removes it.
        QTest::newRow("system install")
            << QStringLiteral("/usr/lib/werkplekpoort") << QString() << false;
        QTest::newRow("folder that does not exist")
            << m_home.path() + QStringLiteral("/missing") << QString() << false;
    }

    void folder()
    {
        QFETCH(QString, exeFolder);
        QFETCH(QString, settingsFile);
        QFETCH(bool, portable);
        // Folders under the temporary home are made, except the one ending in "missing", which
        // must stay absent.
        if (exeFolder.startsWith(m_home.path()) && !exeFolder.endsWith(u"missing"))
            QVERIFY(QDir().mkpath(exeFolder));
        // A trailing slash asks for a folder; any other non-empty path gets a file with a
        // [General] line.
        if (settingsFile.endsWith(u'/'))
            QVERIFY(QDir().mkpath(settingsFile));
        else if (!settingsFile.isEmpty())
            QVERIFY(writeFile(settingsFile));

        const QString config = configHome() + QStringLiteral("/Zelvo/Werkplekpoort");
        const Program::DataFolder chosen = Program::dataFolderFor(exeFolder);
        QCOMPARE(chosen.path, portable ? exeFolder : config);
        // No notice is expected here: a notice comes only with a portable folder that was refused.
        QCOMPARE(chosen.notice, QString());
        // The fallback folder exists after the call only when it was chosen.
        QCOMPARE(QDir(config).exists(), !portable);
        if (!portable) {
            // Made by the program, so private, and the folders above it too.
            QCOMPARE(modeOf(config), 0700);
            // init removed configHome, so the call made it as well and must have given it 0700.
            QCOMPARE(modeOf(configHome()), 0700);
        }
        // Only what this test made goes: never an installed program's folder.
        if (exeFolder.startsWith(m_home.path()))
            QDir(exeFolder).removeRecursively();
        // The stray settings.ini in the home root, made by one row, goes so later rows do not see
        // it.
        QFile::remove(m_home.path() + QStringLiteral("/settings.ini"));
    }

    // A portable folder serves only when nobody but the user can have written its settings.
    void portableFolderMustBeOwn_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<QString>("kind");   // how settings.ini is made
        QTest::addColumn<QString>("reason"); // "" when the folder serves
        // Owner-only and ordinary 0755/0644 modes are both accepted; only write access for group
        // or others is refused.
        QTest::newRow("own 0700 folder, 0600 file") << 0700 << 0600 << "own"
                                                    << "";
        QTest::newRow("own 0755 folder, 0644 file") << 0755 << 0644 << "own"
                                                    << "";
        QTest::newRow("group-writable folder") << 0770 << 0600 << "own"
                                               << "anderen mogen de map wijzigen";
        QTest::newRow("world-writable file") << 0700 << 0606 << "own"
                                             << "anderen mogen settings.ini wijzigen";
        QTest::newRow("file of another owner") << 0700 << 0600 << "other"
                                               << "settings.ini is niet van u";
        QTest::newRow("folder of another owner") << 0700 << 0600 << "otherFolder"
                                                 << "de map is niet van u";
        QTest::newRow("settings.ini linked to elsewhere") << 0700 << 0600 << "link"
                                                          << "settings.ini is geen gewoon bestand";
    }

    void portableFolderMustBeOwn()
    {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // Handing a file or folder to another account needs root, so those rows are skipped for
        // other users.
        if (kind.startsWith(u"other") && ::geteuid() != 0)
            QSKIP("only root can give a file to another account");
        // Each row gets its own folder named after its data tag.
        const QString stick = m_home.path() + QStringLiteral("/stick-") + QTest::currentDataTag();
        const QString settings = stick + QStringLiteral("/settings.ini");
        QVERIFY(QDir().mkpath(stick));
        if (kind == u"link") {
            const QString elsewhere = m_home.path() + QStringLiteral("/elsewhere.ini");
            QVERIFY(writeFile(elsewhere));
            // On Unix QFile::link makes a symbolic link, so settings.ini is a link rather than a
            // regular file.
            QVERIFY(QFile::link(elsewhere, settings));
        } else {
            QVERIFY(writeFile(settings));
            // The file was created under umask 022, so its mode is set explicitly to the row's
            // value.
            QCOMPARE(::chmod(QFile::encodeName(settings).constData(), mode_t(fileMode)), 0);
        }
        QCOMPARE(::chmod(QFile::encodeName(stick).constData(), mode_t(folderMode)), 0);
        const uid_t nobody = 65534;
        if (kind == u"other")
            QCOMPARE(::chown(QFile::encodeName(settings).constData(), nobody, gid_t(-1)), 0);
        if (kind == u"otherFolder")
            QCOMPARE(::chown(QFile::encodeName(stick).constData(), nobody, gid_t(-1)), 0);

        const Program::DataFolder chosen = Program::dataFolderFor(stick);
        if (reason.isEmpty()) {
            QCOMPARE(chosen.path, stick);
            QCOMPARE(chosen.notice, QString());
        } else {
            QCOMPARE(chosen.path, configHome() + QStringLiteral("/Zelvo/Werkplekpoort"));
            // The notice names the refused folder and ends with the row's reason and a full stop.
            QCOMPARE(chosen.notice, QStringLiteral("De map ") + stick +
                                        QStringLiteral(" wordt niet gebruikt voor de "
                                                       "instellingen: ") +
                                        reason + u'.');
        }
        QVERIFY(QDir(stick).removeRecursively());
    }

    void existingConfigurationFolderKeepsItsMode()
    {
        const QString config = configHome() + QStringLiteral("/Zelvo/Werkplekpoort");
        QVERIFY(QDir().mkpath(config));
        // The folder exists with 0755 before the call.
        QCOMPARE(::chmod(QFile::encodeName(config).constData(), 0755), 0);
        QCOMPARE(Program::dataFolderFor(QStringLiteral("/usr/lib/werkplekpoort")).path, config);
        // The call sets no mode on a folder that already existed.
        QCOMPARE(modeOf(config), 0755);
    }

    void environmentOverridesBoth()
    {
        // A usable portable folder exists, yet the environment variable must still win.
        const QString stick = m_home.path() + QStringLiteral("/stick2");
        QVERIFY(QDir().mkpath(stick));
        QVERIFY(writeFile(stick + QStringLiteral("/settings.ini")));
        const QString chosen = m_home.path() + QStringLiteral("/eigen");
        qputenv("WERKPLEKPOORT_HOME", QFile::encodeName(chosen));
        QCOMPARE(Program::dataFolder().path, chosen);
        qunsetenv("WERKPLEKPOORT_HOME");
        // With the variable unset, dataFolder must choose as dataFolderFor does for the test
        // executable's own folder.
        QCOMPARE(Program::dataFolder().path,
                 Program::dataFolderFor(QCoreApplication::applicationDirPath()).path);
    }

private:
    QString configHome() const { return m_home.path() + QStringLiteral("/config"); }

    static bool writeFile(const QString& path)
    {
        QFile file(path);
        // True only when the file opens and at least one byte of the [General] line is written.
        return file.open(QIODevice::WriteOnly) && file.write("[General]\r\n") > 0;
    }

    static int modeOf(const QString& path)
    {
        struct stat info {
        };
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return -1;
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file type, so results compare directly with 0700.
        return int(info.st_mode & 07777);
    }

    QTemporaryDir m_home;
};

QTEST_GUILESS_MAIN(tst_DataFolder)
#include "tst_datafolder.moc"
