// The program's CPU use while the wake-up monitor waits for a workstation, against the test
// school: "Overnemen" on a switched-off workstation that takes longer to boot than the
// measurement lasts, so the monitor keeps asking the school every 10 seconds through the real
// SSH forward. The process's CPU time (all threads, the SSH worker included) is read from
// getrusage() when the monitor has started and again before "Annuleren" ends the wait.
// The last line is "wait_cpu_percent=X": CPU time over real time, in percent of one core.
//
// Usage: wait-cpu-bench [--seconds N]   (default 40, at least 30)

#include "../tests/e2e/programrun.h"
#include "takeover/dlgwakeup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace
{

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int measuredSeconds(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--seconds"));
    const int seconds = at >= 0 ? arguments.value(at + 1).toInt() : 40;
    return qMax(seconds, 30);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("WPP_SOURCE_DIR", WPP_SOURCE_DIR);
    qputenv("WPP_BINARY_DIR", WPP_BINARY_DIR);
    QApplication app(argc, argv);
    const int seconds = measuredSeconds(app.arguments());

    // Addresses of its own, so that it runs beside the tests; lokaal02 boots long after the
    // measurement has ended.
    SchoolSim::Options options;
    options.bootDelaySeconds = 3600;
    options.firstAddress = 81;
    SchoolSim school(options);
    if (!school.isReady()) {
        std::fprintf(stderr, "the test school does not start\n");
        return 1;
    }
    ProgramRun run(QStringLiteral("47200"));
    run.connect(school);
    if (!run.started || !run.program.list->isVisible()) {
        std::fprintf(stderr, "no workstation list: %s\n",
                     qPrintable(run.messages().join(QLatin1Char('|'))));
        return 1;
    }

    dlgWakeUp& monitor = *run.program.wakeUp;
    double cpuStart = 0;
    double cpuEnd = 0;
    QElapsedTimer wall;
    qint64 wallMs = 0;
    // The monitor's own loop runs these while it waits.
    QTimer::singleShot(1000, &monitor, [&] {
        cpuStart = cpuSeconds();
        wall.start();
        QTimer::singleShot(seconds * 1000, &monitor, [&] {
            cpuEnd = cpuSeconds();
            wallMs = wall.elapsed();
            monitor.CancelButton->click();
        });
    });
    run.takeOver(QStringLiteral("lokaal02"));

    const WakeUpMonitor& state = monitor.monitor;
    if (run.wakeUpEnd() != QLatin1String("cancelled") || wallMs == 0) {
        std::fprintf(stderr, "the monitor did not wait (%s): %s\n", qPrintable(run.wakeUpEnd()),
                     qPrintable(state.log()));
        return 1;
    }
    const double cpu = cpuEnd - cpuStart;
    const double percent = 100.0 * cpu / (double(wallMs) / 1000.0);
    std::printf("monitor log (newest first):\n%s",
                qPrintable(QString(state.log()).remove(QLatin1Char('\r'))));
    std::printf("real time waited: %.1f s, CPU time: %.3f s\n", wallMs / 1000.0, cpu);
    std::printf("wait_cpu_percent=%.3f\n", percent);
    return 0;
}
