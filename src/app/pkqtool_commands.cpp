/*
 * Runs the pkqtool command line: subcommands are kept in one table by name, and the first argument
 * selects the handler whose return value becomes the exit code. The register functions fill the
 * table through addCommand before run looks anything up, and the help text is built from the same
 * entries. Subsystems and services are set up first, so handlers find them ready. Text goes out
 * through two helpers, one for results and one for diagnostics.
 */
#include "app/pkqtool_commands.h"
#include "app/assembly.h"
#include "app/services/services.h"
#include "core/config.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QMap>
#include <cstdio>
#include <new>

namespace pkq::tool {

namespace {
// The static map is created on first use, so registration does not depend on the initialisation
// order of other files. Its keys are sorted, which makes the help alphabetical whatever the order
// of registration.
QMap<QString, Command> &commands()
{
    static QMap<QString, Command> map;
    return map;
}

void printHelp()
{
    QString text = QStringLiteral("pkqtool - companion of Corvina Packed Query\n\n"
                                  "usage: pkqtool COMMAND [ARGS...]\n"
                                  "       pkqtool --help | --version\n\n"
                                  "commands:\n");
    // The width -8 pads on the right: b64 gets five spaces, while a name longer than eight
    // characters is printed whole and shifts its summary.
    for (const Command &c : commands())
        text += QStringLiteral("  %1  %2\n").arg(c.name, -8).arg(c.summary);
    text += QStringLiteral("\n");
    for (const Command &c : commands())
        if (!c.usage.isEmpty())
            text += c.usage + QStringLiteral("\n");
    text += QStringLiteral("environment:\n"
                           "  CORVINA_PKQ_CONFIG  configuration file to use instead of the default one\n");
    out(text);
}
} // namespace

// A second command with the same name replaces the first.
void addCommand(Command command) { commands().insert(command.name, std::move(command)); }

void out(const QString &text)
{
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    // Flushing at each call keeps results and diagnostics in order when both streams go to one
    // place.
    std::fflush(stdout);
}

void err(const QString &text)
{
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stderr);
    std::fflush(stderr);
}

int run(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pkqtool"));
    assembleSubsystems();
    registerAllServices();
    registerCallCommand();
    registerPackedCommands();
    registerRunCommands();
    registerExportCommands();
    registerHostCommands();
    registerImportToolCommands();
    registerFtpCommands();

    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")
        || args.first() == QLatin1String("help")) {
        printHelp();
        // Help that was asked for is a success; a bare pkqtool prints the same text but ends with
        // 2, as a usage error.
        return args.isEmpty() ? 2 : 0;
    }
    if (args.first() == QLatin1String("--version")) {
        out(QStringLiteral("pkqtool ") + applicationVersionText() + QStringLiteral("\n"));
        return 0;
    }
    // Removes the name, so the handler sees its own arguments from index 0.
    const QString name = args.takeFirst();
    auto it = commands().constFind(name);
    if (it == commands().constEnd()) {
        err(QStringLiteral("pkqtool: unknown command '%1' (see pkqtool --help)\n").arg(name));
        return 2;
    }
    // Help is recognised only directly after the command name; further on, --help reaches the
    // handler like any other argument.
    if (!args.isEmpty() && (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h"))) {
        out(it->usage.isEmpty() ? QStringLiteral("pkqtool %1: %2\n").arg(it->name, it->summary)
                                : it->usage + QLatin1Char('\n'));
        return 0;
    }
    // Whatever a command reads, running out of memory ends it with a message, never an abort.
    try {
        return it->handler(args);
    } catch (const std::bad_alloc &) {
        err(QStringLiteral("pkqtool %1: not enough memory\n").arg(name));
        return 1;
    }
}

} // namespace pkq::tool
