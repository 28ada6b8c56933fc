// The window's own costs, measured in the real window put together as the program does it:
//   bench_window start        prints the wall-clock time (seconds since the epoch) at which the
//                             window is first exposed, then closes it as a user would
//   bench_window rows COUNT   shows COUNT results in the list as the monitor reports them
//                             (every tenth a failure), then prints the resident memory now and
//                             at its peak, in kB
// bench/bench_window.sh runs it; it is not part of the program.

#include "desktopservices.h"
#include "mainwindow.h"
#include "temporaryfolder.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

long statusKb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Calls `then` once, when the window is first exposed on its screen.
class FirstExpose : public QObject
{
public:
    explicit FirstExpose(std::function<void()> then) : m_then(std::move(then)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && m_then &&
            static_cast<QWindow*>(watched)->isExposed()) {
            auto then = std::move(m_then);
            m_then = nullptr;
            then();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_then;
};

} // namespace

int main(int argc, char* argv[])
{
    const bool rows = argc == 3 && std::strcmp(argv[1], "rows") == 0;
    if (!rows && !(argc == 2 && std::strcmp(argv[1], "start") == 0)) {
        std::fputs("usage: bench_window start | bench_window rows COUNT\n", stderr);
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    corvanta::frontend::DesktopServices services;
    // A draw of 1 never opens the home page.
    corvanta::frontend::MainWindow window(services.forWindow(
        corvanta::core::resolveTemporaryFolder().path, [](int, int) { return 1; }));

    FirstExpose exposed([&] {
        if (!rows) {
            std::printf("%.6f\n", QDateTime::currentMSecsSinceEpoch() / 1000.0);
            QTimer::singleShot(0, &window, &QWidget::close);
            return;
        }
        const int count = std::atoi(argv[2]);
        for (int i = 0; i < count; ++i) {
            corvanta::core::ExtractionOutcome outcome;
            outcome.archive =
                QStringLiteral("/home/someone/Downloads/incoming/batch-%1/archive-%2.zip")
                    .arg(i / 100)
                    .arg(i);
            outcome.destination = outcome.archive.chopped(4);
            outcome.ok = i % 10 != 0;
            if (!outcome.ok)
                outcome.reason = QStringLiteral("archive-%1.zip: not a zip archive").arg(i);
            outcome.message = outcome.archive + QStringLiteral(" was unzipped at 16/12/2026 "
                                                               "20:00:00");
            emit window.monitor()->extractionFinished(outcome);
            if (i % 500 == 0)
                QCoreApplication::processEvents();
        }
        QTimer::singleShot(200, &window, [&] {
            std::printf("%ld %ld\n", statusKb("VmRSS"), statusKb("VmHWM"));
            window.close();
        });
    });
    window.winId(); // the native window exists before it is shown, to be watched
    window.windowHandle()->installEventFilter(&exposed);
    window.show();
    return app.exec();
}
