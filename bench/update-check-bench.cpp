// How long the update check at startup takes: without a vendor address (the default build)
// and against a local vendor that offers nothing. Prints the median of each.
#include "../tests/update/testsigner.h"
#include "../tests/update/vendorserver.h"
#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "platform/desktop.h"
#include "shell/shell.h"
#include "update/dlgversioncheck.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <algorithm>
#include <cstdio>

namespace
{

// Each run builds a fresh check, times it from construction until checkFinished and keeps the
// nanoseconds. The result is the median in milliseconds, or -1 as soon as any run fails to finish.
double medianMs(Shell& shell, Desktop& desktop, const QString& base, const QByteArray& key,
                int runs)
{
    QList<qint64> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        dlgVersionCheck check(shell, desktop, base);
        check.signingKey = key;
        QSignalSpy finished(&check, &dlgVersionCheck::checkFinished);
        check.Start();
        // The spy is checked first because the signal may already have fired inside Start(). A
        // wait() after that would look only for a later emission and time out.
        if (finished.isEmpty() && !finished.wait())
            return -1;
        times.append(timer.nsecsElapsed());
    }
    std::sort(times.begin(), times.end());
    // This takes the upper middle value: of 200 sorted times, index 100, the 101st. Dividing by
    // 1e6 turns nanoseconds into milliseconds.
    return times.at(times.size() / 2) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    FakeMessageBoxes boxes;
    FakeClock clock;
    Shell shell(boxes, clock);
    auto desktop = createDesktop();

    std::printf("no vendor address:          %8.3f ms (median of 200)\n",
                medianMs(shell, *desktop, QString(), QByteArray(), 200));
    VendorServer server;
    // If the local vendor is not ready, the bench exits with 1 after printing only the first
    // median.
    if (!server.isReady())
        return 1;
    server.put(QStringLiteral("docs/Downloads/wp_update"),
               "versie=2.8\nlink=https://127.0.0.1/wp.zip\n");
    // This run gives the check the test signer's public key as its signing key.
    std::printf("local vendor, same version: %8.3f ms (median of 20)\n",
                medianMs(shell, *desktop, server.base(), TestSigner().publicKey(), 20));
    return 0;
}
