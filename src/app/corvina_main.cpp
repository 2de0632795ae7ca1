// corvina-pkq: interactive without arguments; with arguments, a batch run of the packed query
// (or list) named by the first one.
#include "app/widgets/mainwindow.h"
#include "app/widgets/windowassembly.h"
#include "core/config.h"
#include "core/datmod.h"
#include "core/interaction.h"
#include "core/session.h"
#include "core/startup.h"
#include "core/termination.h"
#include "core/widgets/splash.h"

#include <QApplication>
#include <QIcon>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// CORVINA_PKQ_EXIT_AFTER_PAINT (used by the start-up benchmark): the program ends as soon as the
// catalogue of the main window has been painted once.
class QuitAfterPaint : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_done = false;
};
} // namespace

const char kUsage[] =
    "Usage: corvina-pkq                      the desktop window with the catalogue of packed queries\n"
    "       corvina-pkq FILE [TARGET]        runs FILE without dialogs and ends (batch mode)\n"
    "\n"
    "FILE is a packed query, a list file naming packed queries one a line, or several packed\n"
    "queries separated by \";\" (placeholders %userprofile% and %userid% allowed). A packed query\n"
    "takes its parameter values from the file beside it with the extension .Params and exports its\n"
    "result as its directives say, or to TARGET when given (an existing TARGET is appended to).\n"
    "A list runs each entry as a copy of this program of its own, with only that entry: TARGET\n"
    "does not reach them; an entry that is not an existing file starts nothing, and a list may\n"
    "not name itself, directly or through other lists. The outcome is shown as a desktop\n"
    "notification (on standard error when no notification service runs), naming the entries of a\n"
    "list that failed; the exit code is 0 unless asked otherwise.\n"
    "SIGTERM (or Ctrl+C) ends the program in order: a run stops at its next check and notifies,\n"
    "the window closes keeping what it remembers; a second one ends the program at once.\n"
    "\n"
    "  --exit-code  a failed batch run, or a list with an entry that failed, ends with exit\n"
    "               code 1 (also the setting nmBatchExitCode=1 of the configuration file)\n"
    "  --help       this text\n"
    "  --version    the program's version\n";

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("corvina-pkq %s\n", pkq::applicationVersionText().toUtf8().constData());
        return 0;
    }
    // The switch --exit-code is not an argument of the run: TARGET is still the second one.
    bool exitCodeOnFailure = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--exit-code") == 0)
            exitCodeOnFailure = true;
    const bool batch = argc > 1;
    const bool haveDisplay = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !haveDisplay) {
        if (!batch) {
            std::fputs("corvina-pkq: no display available; give a packed query file to run it in batch mode\n", stderr);
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen"); // batch runs never need a display
    }
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // Qt wants a private runtime folder; make the usual one when the session has none.
        const QByteArray dir = "/tmp/runtime-" + QByteArray::number(uint(getuid()));
        if (mkdir(dir.constData(), 0700) == 0 || errno == EEXIST)
            qputenv("XDG_RUNTIME_DIR", dir);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("CorvinaPkQ"));
    // The icon of the installed theme, else the one built in; the menu entry's name for the
    // desktop to match windows with it.
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("corvina-pkq"), QIcon(QStringLiteral(":/corvina-pkq.svg"))));
    QGuiApplication::setDesktopFileName(QStringLiteral("corvina-pkq"));
    pkq::installTerminationHandler();

    // The splash shows while the program comes up; a batch run keeps it minimised (with no
    // display there is nobody to show it to).
    const bool visible = QGuiApplication::platformName() != QLatin1String("offscreen");
    pkq::TfrmSplash splash;
    if (visible || !batch) {
        splash.show();
        QApplication::processEvents();
    }
    if (batch) {
        QThread::msleep(1000);
        if (visible)
            splash.showMinimized();
    }

    pkq::DatModScope datMod;
    pkq::PkqSession session;
    pkq::assembleWindows();
    QStringList arguments = app.arguments().mid(1);
    arguments.removeAll(QStringLiteral("--exit-code"));
    pkq::AppController controller(session, batch, arguments);
    controller.setExitCodeOnFailure(exitCodeOnFailure);
    if (batch) {
        pkq::BatchInteraction batchUi;
        pkq::UiScope scope(&batchUi);
        controller.initialise();
        if (controller.quitRequested())
            return 0;
        return controller.tmRunBatch();
    }

    pkq::TMainForm window(controller);
    splash.close();
    if (qEnvironmentVariableIsSet("CORVINA_PKQ_EXIT_AFTER_PAINT"))
        window.vtwTreeView->viewport()->installEventFilter(new QuitAfterPaint(&app));
    window.show();
    // Asked to end by the system: a run in progress stops, and the window closes as if the user
    // had closed it, keeping the remembered parameters and the configuration.
    pkq::whenTerminationRequested(&window, [&window] { window.closeOnTermination(); });
    return app.exec();
}
