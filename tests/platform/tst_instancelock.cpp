#include "platform/program.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

class tst_InstanceLock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    void secondLockIsRefusedUntilTheFirstIsGone()
    {
        auto first = InstanceLock::acquire();
        QVERIFY(first);
        QVERIFY(!InstanceLock::acquire());
        first.reset();
        QVERIFY(InstanceLock::acquire());
    }

    void crashedHolderLeavesNoStuckLock()
    {
        // A process that takes the same flock and is then killed.
        const QString lockFile = m_runtime.path() + QStringLiteral("/werkplekpoort-") +
                                 QString::number(::getuid()) + QStringLiteral(".lock");
        QProcess holder;
        holder.start(QStringLiteral("flock"), {QStringLiteral("-n"), QStringLiteral("-o"), lockFile,
                                               QStringLiteral("sleep"), QStringLiteral("5")});
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!InstanceLock::acquire(), 5000);
        holder.kill();
        QVERIFY(holder.waitForFinished());
        // flock's child shares the lock until it has closed its copy of the descriptor, a
        // moment after its start; a stuck lock would stay.
        QTRY_VERIFY_WITH_TIMEOUT(InstanceLock::acquire(), 5000);
    }

private:
    QTemporaryDir m_runtime;
};

QTEST_GUILESS_MAIN(tst_InstanceLock)
#include "tst_instancelock.moc"
