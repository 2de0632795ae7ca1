// pkqtool import: loads a TXT, CSV, XLSX or JSON file into a table of a packed query's database,
// headless, as the command IMPORTDATAFROMFILE does.
#include "app/pkqtool_commands.h"
#include "core/connsetup.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "core/termination.h"
#include "import/importload.h"
#include "packed/packedfile.h"

namespace pkq::tool {

namespace {
const QString kImportUsage = QStringLiteral(
    "  pkqtool import FILE --connection PACKED --table [OWNER.]TABLE [--commit N] [--sep C] [--no-header]\n"
    "                     [--plain]\n"
    "    Loads FILE (.txt one record a line, .csv delimited, .xlsx first sheet, .json one flat object a\n"
    "    record) into TABLE of the database of the packed file PACKED (a missing table is created from\n"
    "    the file's columns). --commit: records per transaction (default 10000, 0 one transaction);\n"
    "    --sep: separator of delimited files (default ;); --no-header: the first record is data;\n"
    "    --plain: one INSERT statement per record instead of the driver's bulk road.\n"
    "    Prints the rows loaded.\n");

// Collects the options in an ImportSettings, opens the packed file to get the connection entries,
// connects, and lets TzptImportLoader do the load. Only the row count goes to the normal output,
// so a script can read it as a number; messages go through err.
int importCommand(const QStringList &args)
{
    QString file, packed, table;
    ImportSettings s;
    s.mode = ImportRunMode::Command;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        // Steps i onto the value, so the loop does not see it again as an argument. With nothing
        // left it returns an empty string: for --connection and --table the check after the loop
        // then shows the usage, and for --sep the length test refuses it.
        auto next = [&]() -> QString { return i + 1 < args.size() ? args.at(++i) : QString(); };
        if (a == QLatin1String("--connection"))
            packed = next();
        else if (a == QLatin1String("--table"))
            table = next();
        else if (a == QLatin1String("--commit"))
            s.commitText = next();
        else if (a == QLatin1String("--sep")) {
            const QString sep = next();
            // The separator is stored as a single QChar, so an empty text or one such as "||" is
            // refused before sep.at(0) is read.
            if (sep.size() != 1) {
                err(QStringLiteral("pkqtool import: --sep takes one character\n"));
                return 2;
            }
            s.separator = sep.at(0);
        } else if (a == QLatin1String("--no-header"))
            s.skipFirstRow = false;
        else if (a == QLatin1String("--plain"))
            s.fast = false;
        else if (a.startsWith(QLatin1String("--"))) {
            err(QStringLiteral("pkqtool import: unknown option %1\n").arg(a));
            return 2;
        } else if (file.isEmpty())
            file = a;
        else {
            err(QStringLiteral("usage:\n") + kImportUsage);
            return 2;
        }
    }
    if (file.isEmpty() || packed.isEmpty() || table.isEmpty()) {
        err(QStringLiteral("usage:\n") + kImportUsage);
        return 2;
    }
    installTerminationHandler();
    BatchInteraction batch;
    UiScope scope(&batch);
    try {
        QString statement, message;
        QStringList entries;
        // A result other than 0 means the entries cannot be used, and message holds the reason
        // shown to the user. The connection is built only after this test.
        const int rc = tmPackedOpenConnection(packed, envUserName(), statement, entries, message);
        if (rc != 0) {
            err(message + QLatin1Char('\n'));
            return 1;
        }
        DatabaseConnection connection;
        // The fields have to be filled before tmConnectDatabase, which takes no arguments and
        // works from the object itself.
        connection.fields = ConnectionFields::fromPackedList(entries);
        connection.tmConnectDatabase();
        s.driverId = connection.fields.cnnDriverId;
        s.opSystem = connection.fields.cnnOpSystem;
        s.userName = connection.fields.cnnUser_Name_Orig;
        // Splits at the first dot: "SALES.ORDERS" has it at 5, giving owner "SALES" and table
        // "ORDERS". Without a dot indexOf returns -1, the owner stays empty and the whole text is
        // the table name.
        const qsizetype dot = table.indexOf(QLatin1Char('.'));
        s.tableOwner = dot >= 0 ? table.left(dot) : QString();
        s.tableName = dot >= 0 ? table.mid(dot + 1) : table;
        s.sourceFile = file;
        // The loader works on the connection's fdCnn. It is declared after connection, so it is
        // destroyed first and does not outlive the connection it uses.
        TzptImportLoader loader(connection.fdCnn, s);
        // Has to be set before run, so that Ctrl+C can be noticed during the load.
        loader.externalStop = [] { return terminationRequested(); };
        const ImportOutcome outcome = loader.run();
        // An input without records is told apart from a load that failed or stopped midway. Both
        // return 1, but each has its own message, and this test comes first.
        if (outcome.noRecords) {
            err(QStringLiteral("Nessun record disponibile.\n"));
            return 1;
        }
        if (!outcome.srcSelected) {
            err(QStringLiteral("Importazione dati non eseguita o incompleta\n"));
            return 1;
        }
        out(QString::number(outcome.srcTotalRecord) + QLatin1Char('\n'));
        return 0;
    } catch (const std::exception &e) {
        err(errorText(e) + QLatin1Char('\n'));
        return 1;
    }
}
} // namespace

void registerImportToolCommands()
{
    addCommand({QStringLiteral("import"), QStringLiteral("load a TXT, CSV, XLSX or JSON file into a database table"),
                kImportUsage, importCommand});
}

} // namespace pkq::tool
