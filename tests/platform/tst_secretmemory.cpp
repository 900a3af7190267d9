#include "platform/secretmemory.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/// Passwords are wiped from the buffers that held them, and the process keeps its memory out
/// of dumps while it can still look at its own sockets.
class tst_SecretMemory : public QObject
{
    Q_OBJECT
private slots:
    void wipesBytesInPlace()
    {
        QByteArray secret("geheim-wachtwoord");
        const char* buffer = secret.constData();
        const qsizetype size = secret.size();
        SecretMemory::wipe(secret);
        QVERIFY(secret.isEmpty());
        QCOMPARE(secret.constData(), buffer); // the same, now zeroed, buffer
        QCOMPARE(QByteArray(buffer, size), QByteArray(size, '\0'));
    }

    void wipesTextInPlace()
    {
        QString secret = QString::fromUtf8("wachtwoord€ł");
        const QChar* buffer = secret.constData();
        const qsizetype size = secret.size();
        SecretMemory::wipe(secret);
        QVERIFY(secret.isEmpty());
        QCOMPARE(secret.constData(), buffer);
        QCOMPARE(QString(buffer, size), QString(size, QChar(0)));
    }

    // Another holder still needs its copy; a literal lies in read-only memory.
    void sharedOrLiteralIsOnlyLetGo()
    {
        const QString kept = QString::fromUtf8("gedeeld");
        QString copy = kept;
        SecretMemory::wipe(copy);
        QVERIFY(copy.isEmpty());
        QCOMPARE(kept, QStringLiteral("gedeeld"));

        QString literal = QStringLiteral("letterlijk");
        SecretMemory::wipe(literal);
        QVERIFY(literal.isEmpty());
        QByteArray bytes = QByteArrayLiteral("letterlijk");
        SecretMemory::wipe(bytes);
        QVERIFY(bytes.isEmpty());
    }

    // The forward finds its own sockets in /proc/self/fd; that must still work once the
    // process is not dumpable. As root it is tried as an ordinary account, in a child.
    void notDumpableYetSeesItsOwnSockets()
    {
        if (::geteuid() != 0) {
            QCOMPARE(notDumpableAndOwnSocketsSeen(), 0);
            return;
        }
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
            ::_exit(notDumpableAndOwnSocketsSeen());
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

private:
    /// 0 when all went well, else which step failed. Only system calls: it may run in a
    /// forked child.
    static int notDumpableAndOwnSocketsSeen()
    {
        SecretMemory::keepOutOfDumps();
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0)
            return 1;
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (socket < 0)
            return 2;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", socket);
        char target[128] = {};
        const ssize_t length = ::readlink(path, target, sizeof target - 1);
        ::close(socket);
        if (length <= 0 || std::strncmp(target, "socket:[", 8) != 0)
            return 3;
        return 0;
    }
};

QTEST_GUILESS_MAIN(tst_SecretMemory)
#include "tst_secretmemory.moc"
