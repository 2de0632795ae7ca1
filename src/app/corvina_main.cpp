// corvina-pkq: interactive without arguments; with arguments, a batch run of the packed query
// (or list) named by the first one.
#include "core/interaction.h"
#include "core/session.h"
#include "core/startup.h"
#include "core/widgets/mainwindow.h"
#include "core/widgets/splash.h"

#include <QApplication>
#include <QThread>
#include <cstdio>

int main(int argc, char **argv)
{
    const bool batch = argc > 1;
    const bool haveDisplay = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !haveDisplay) {
        if (!batch) {
            std::fputs("corvina-pkq: no display available; give a packed query file to run it in batch mode\n", stderr);
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen"); // batch runs never need a display
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("CorvinaPkQ"));

    pkq::TfrmSplash splash;
    splash.show();
    QApplication::processEvents();
    if (batch) {
        QThread::msleep(1000);
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            splash.showMinimized();
    }

    pkq::PkqSession session;
    pkq::AppController controller(session, batch, app.arguments().mid(1));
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
    window.show();
    return app.exec();
}
