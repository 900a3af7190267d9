/*
 * Checks that a folder holding only the deployed files runs the program's pieces on their own: the
 * Windows platform plugin and style load and show a window, the icon comes from resources, Qt's
 * Dutch texts replace the English ones, TLS goes through Schannel, libssh starts and closes, and
 * loopback TCP carries data. QTEST_MAIN builds a full QApplication, which the widget tests need.
 */
#include "design/design.h"
#include "design/desktoplook.h"

#include <QApplication>
#include <QHostAddress>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSslSocket>
#include <QStyle>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <libssh/libssh.h>

/// Runs from a folder that holds only what deploy.sh put beside it, as an installed copy does.
class tst_windeploy : public QObject
{
    Q_OBJECT

private slots:
    void windowsPlatformAndStyle()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows"));
        // If the style plugin were not deployed, Qt would fall back to a style of another name and
        // this compare would fail.
        QCOMPARE(QApplication::style()->name(), QStringLiteral("windowsvista"));
        QLabel label(QStringLiteral("Werkplekpoort"));
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
    }

    void programIconFromResources()
    {
        const QIcon icon = programIcon();
        QVERIFY(!icon.isNull());
        // The first size Qt lists must be at least 32 pixels wide.
        QVERIFY(icon.availableSizes().first().width() >= 32);
    }

    // Qt's texts beside the program: its message boxes answer "Ja" and "Nee", not "Yes".
    void qtTextsInDutch()
    {
        QVERIFY(useDutchQtTexts());
        QMessageBox box(QMessageBox::Question, QStringLiteral("Werkplekpoort"),
                        QStringLiteral("Tekst"), QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Ja"));
        QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Nee"));
    }

    void tlsThroughSchannel()
    {
        QVERIFY(QSslSocket::availableBackends().contains(QStringLiteral("schannel")));
        QCOMPARE(QSslSocket::activeBackend(), QStringLiteral("schannel"));
        QVERIFY(QSslSocket::supportsSsl());
    }

    void libsshStarts()
    {
        QCOMPARE(ssh_init(), 0);
        // ssh_version returns null when the loaded library is older than the version asked for,
        // here 0.10.0.
        QVERIFY(ssh_version(SSH_VERSION_INT(0, 10, 0)) != nullptr);
        ssh_session session = ssh_new();
        QVERIFY(session != nullptr);
        QCOMPARE(ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1"), SSH_OK);
        ssh_free(session);
        QCOMPARE(ssh_finalize(), 0);
    }

    void loopbackConnection()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket* peer = server.nextPendingConnection();
        QVERIFY(peer != nullptr);
        // The client side learns of the connection only through the event loop, so QTRY_COMPARE
        // polls it until the default timeout.
        QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
        client.write("ping");
        QTRY_VERIFY(peer->bytesAvailable() >= 4);
        QCOMPARE(peer->readAll(), QByteArray("ping"));
    }
};

QTEST_MAIN(tst_windeploy)
#include "tst_windeploy.moc"
