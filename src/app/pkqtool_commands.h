#pragma once
#include <QString>
#include <QStringList>
#include <functional>

namespace pkq::tool {

// A subcommand of pkqtool: its name, one line of help, a usage block, and the handler that gets
// the arguments after the subcommand name and returns the exit code.
struct Command {
    QString name;
    QString summary;
    QString usage;
    std::function<int(const QStringList &args)> handler;
};

// Subcommands register themselves through these (one function per subsystem file).
void addCommand(Command command);
void registerCallCommand();
void registerPackedCommands();
void registerRunCommands();
void registerExportCommands();
void registerHostCommands();
void registerImportToolCommands();
void registerFtpCommands();

int run(int argc, char **argv);

// Output helpers (UTF-8, no buffering surprises).
void out(const QString &text);
void err(const QString &text);

} // namespace pkq::tool
