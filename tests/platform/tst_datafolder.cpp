#include "platform/program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

/// Which folder holds the settings: beside a portable executable, or in the user's
/// configuration folder for an installed one.
class tst_DataFolder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
        QCoreApplication::setOrganizationName(QStringLiteral("Zelvo"));
        QCoreApplication::setApplicationName(QStringLiteral("Werkplekpoort"));
    }

    void folder_data()
    {
        QTest::addColumn<QString>("exeFolder");
        QTest::addColumn<bool>("portable");
        QTest::newRow("writable folder: portable") << m_home.path() << true;
        QTest::newRow("system install") << QStringLiteral("/usr/lib/werkplekpoort") << false;
        QTest::newRow("system install, unclean path")
            << QStringLiteral("/usr//lib/../lib/werkplekpoort") << false;
        QTest::newRow("folder that does not exist")
            << m_home.path() + QStringLiteral("/missing") << false;
    }

    void folder()
    {
        QFETCH(QString, exeFolder);
        QFETCH(bool, portable);
        const QString config = m_home.path() + QStringLiteral("/config/Zelvo/Werkplekpoort");
        QCOMPARE(Program::dataFolderFor(exeFolder), portable ? exeFolder : config);
        if (!portable)
            QVERIFY(QDir(config).exists());
    }

private:
    QTemporaryDir m_home;
};

QTEST_GUILESS_MAIN(tst_DataFolder)
#include "tst_datafolder.moc"
