// pkqtool subcommands of the export subsystem.
#include "app/pkqtool_commands.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "export/exportformats.h"
#include "export/specialexport.h"
#include "run/resulttabs.h"

#include <QFileInfo>

namespace pkq::tool {

namespace {
// Reads a comma-separated list. Empty pieces are skipped and spaces trimmed, so "1,, 3" gives 1
// and 3, and an empty text gives an empty list with ok true.
QList<qint64> numberList(const QString &text, bool *ok)
{
    QList<qint64> out;
    *ok = true;
    for (const QString &p : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool one = false;
        // A piece that is not a number still adds a 0: "1,x" returns 1 and 0 with ok false.
        // Callers must check ok before they use the list.
        out << p.trimmed().toLongLong(&one);
        *ok = *ok && one;
    }
    return out;
}

// Thrown inside exportCommand when an option that takes a value is the last argument, so the
// option branches need no check of their own.
struct MissingValue {
    QString option;
};

// Gathers message texts instead of showing them, so they do not mix with the result line on
// standard output.
class QuietInteraction : public BatchInteraction {
public:
    QStringList messages;
    void showMessage(const QString &, const QString &text) override { messages << text; }
};

// Parses all the arguments before it connects, then runs the query into a result tab and exports
// that tab's table. Returns 2 for wrong usage and 1 for a PkqError from the connection, the query
// or the export.
int exportCommand(const QStringList &args)
{
    QString driver = QStringLiteral("SQLITE"), database, sql, target, format, sep = QStringLiteral(";"), title;
    QStringList params;
    bool keepSep = false;
    QList<qint64> rows;
    QList<int> cols;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        // Captures i by reference and advances it, so the loop does not see the value again. The
        // value is taken as it stands: in "--sep --title", the separator becomes "--title".
        auto next = [&]() -> QString {
            if (i + 1 >= args.size())
                throw MissingValue{a};
            return args.at(++i);
        };
        try {
            // Only the number lists can clear this flag; it is tested once, after the chain of
            // branches.
            bool ok = true;
            if (a == QLatin1String("--db"))
                database = next();
            else if (a == QLatin1String("--driver"))
                driver = next().toUpper();
            else if (a == QLatin1String("--param"))
                params << next();
            else if (a == QLatin1String("--sql"))
                sql = next();
            else if (a == QLatin1String("--format"))
                format = next().toUpper();
            else if (a == QLatin1String("--sep"))
                sep = next();
            else if (a == QLatin1String("--title"))
                title = next();
            else if (a == QLatin1String("--keep-separators"))
                keepSep = true;
            else if (a == QLatin1String("--rows"))
                rows = numberList(next(), &ok);
            else if (a == QLatin1String("--columns")) {
                // Repeated --columns options add up, while a repeated --rows replaces the earlier
                // list. Values from a bad list are never exported, because the check of ok below
                // returns first.
                for (qint64 c : numberList(next(), &ok))
                    cols << int(c);
            } else if (a.startsWith(QLatin1String("--"))) {
                err(QStringLiteral("pkqtool export: unknown option %1\n").arg(a));
                return 2;
            } else if (target.isEmpty())
                target = a;
            else {
                // The first argument without leading dashes is the target; a second one is refused
                // rather than silently replacing it.
                err(QStringLiteral("pkqtool export: one target at a time\n"));
                return 2;
            }
            if (!ok) {
                err(QStringLiteral("pkqtool export: %1 takes numbers separated by commas\n").arg(a));
                return 2;
            }
        } catch (const MissingValue &) {
            err(QStringLiteral("pkqtool export: %1 needs a value\n").arg(a));
            return 2;
        }
    }
    // Either --db or at least one --param will do, since a server connection may be described by
    // parameters alone.
    if (sql.isEmpty() || (database.isEmpty() && params.isEmpty())) {
        err(QStringLiteral("pkqtool export: --sql and --db (or --param) are required\n"));
        return 2;
    }
    QuietInteraction quiet;
    // Declared after quiet, so it is destroyed first and the object it points to outlives it.
    UiScope scope(&quiet);
    try {
        QStringList connParams{QStringLiteral("DriverID=") + driver};
        if (!database.isEmpty())
            connParams << QStringLiteral("Database=") + database;
        // The user's parameters follow DriverID and Database, in the order they were typed.
        connParams << params;
        DbConnection conn(connParams);
        // Declared after conn, so the tabs are destroyed while the connection still exists.
        ResultTabs tabs;
        NewResultTexts texts;
        // The prefix ends in an open bracket: "Export [" without a title, "Sales [" with --title
        // Sales.
        texts.captionPrefix = (title.isEmpty() ? QStringLiteral("Export") : title) + QStringLiteral(" [");
        texts.statement = sql;
        texts.statementOriginal = sql;
        const int pos = tabs.addQueryResult(conn, sql, texts);
        // Xlsx stands unless the format is TXT, CSV or JSON; the option was put in upper case
        // during parsing, so "csv" works too.
        ExportFormat f = ExportFormat::Xlsx;
        if (format == QLatin1String("TXT"))
            f = ExportFormat::Txt;
        else if (format == QLatin1String("CSV"))
            f = ExportFormat::Csv;
        else if (format == QLatin1String("JSON"))
            f = ExportFormat::Json;
        ExportOptions o;
        // Keep this ahead of the assignment to o.format: by the usage text the target's extension
        // sets the format, so f must be read after the target is resolved.
        o.target = tmResolveExportTarget(target, f);
        o.format = f;
        o.separator = sep;
        // The option is stated the other way round: separators are removed unless
        // --keep-separators is given.
        o.removeSeparator = !keepSep;
        o.pickedRows = rows;
        o.columns = cols;
        o.driverId = driver;
        o.sheetTitle = title.isEmpty() ? tabs.tab(pos).text : title;
        const ExportOutcome done = tmExportResultTable(tabs.db(), tabs.tableOf(pos), o);
        out(QStringLiteral("%1\t%2\n").arg(done.file).arg(done.rows));
        return 0;
    } catch (const PkqError &e) {
        err(e.message() + QLatin1Char('\n'));
        return 1;
    }
}
int b64Command(const QStringList &args)
{
    // The count is tested first, which keeps at(0) within range.
    if (args.size() != 3 || (args.at(0) != QLatin1String("encode") && args.at(0) != QLatin1String("decode"))) {
        err(QStringLiteral("usage: pkqtool b64 encode|decode IN OUT\n"));
        return 2;
    }
    try {
        if (args.at(0) == QLatin1String("encode"))
            tmConvertFileToB64(args.at(1), args.at(2));
        else
            tmConvertFileFromB64(args.at(1), args.at(2));
        return 0;
    } catch (const PkqError &e) {
        err(e.message() + QLatin1Char('\n'));
        return 1;
    }
}

int splitCommand(const QStringList &args)
{
    SplitSettings s;
    QString file;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        bool ok = true;
        // Without a following value this branch is skipped and the option falls through to the
        // last one, so a trailing --rows prints the usage.
        if ((a == QLatin1String("--rows") || a == QLatin1String("--parts")) && i + 1 < args.size()) {
            const qint64 n = args.at(++i).toLongLong(&ok);
            // Zero and negative numbers are refused like text that is not a number, so "--rows 0"
            // never reaches tmSplitFile.
            ok = ok && n > 0;
            (a == QLatin1String("--rows") ? s.rowsPerPart : s.partCount) = n;
        } else if (a == QLatin1String("--no-header")) {
            s.onlyRow = true;
        } else if (!a.startsWith(QLatin1String("--")) && file.isEmpty()) {
            // Reached only while file is empty; a second name ends in the usage message.
            file = a;
        } else {
            ok = false;
        }
        if (!ok) {
            err(QStringLiteral("usage: pkqtool split FILE [--rows N | --parts N] [--no-header]\n"));
            return 2;
        }
    }
    if (file.isEmpty()) {
        err(QStringLiteral("usage: pkqtool split FILE [--rows N | --parts N] [--no-header]\n"));
        return 2;
    }
    try {
        // The split is complete before the first part is listed, so a PkqError leaves standard
        // output empty.
        for (const SplitPart &p : tmSplitFile(file, s))
            out(QStringLiteral("%1\t%2\n").arg(p.file).arg(p.lines));
        return 0;
    } catch (const PkqError &e) {
        err(e.message() + QLatin1Char('\n'));
        return 1;
    }
}

int md5Command(const QStringList &args)
{
    if (args.isEmpty()) {
        err(QStringLiteral("usage: pkqtool md5 FILE...\n"));
        return 2;
    }
    // One unreadable file does not stop the rest: with the second of three unreadable, two digests
    // are printed and the exit code is 1.
    int rc = 0;
    for (const QString &f : args) {
        const QString d = tmFileDigest(f);
        // An empty digest is taken as the sign that the file could not be read.
        if (d.isEmpty()) {
            err(QStringLiteral("File [") + f + QStringLiteral("] non leggibile.\n"));
            rc = 1;
            continue;
        }
        out(d + QStringLiteral("  ") + f + QLatin1Char('\n'));
    }
    return rc;
}
} // namespace

// The handlers are private to this file and are reached only through the entries added here.
void registerExportCommands()
{
    addCommand({QStringLiteral("b64"),
                QStringLiteral("Base64 encoding (76-character lines, CR LF) and decoding of a file"),
                QStringLiteral("pkqtool b64 encode|decode IN OUT"), b64Command});
    addCommand({QStringLiteral("split"), QStringLiteral("split a text file into parts that repeat its header line"),
                QStringLiteral("pkqtool split FILE [--rows N | --parts N] [--no-header]\n"
                               "  parts: FILE's name + _crvnP0001 ... beside it, in the system code page with CR LF"),
                splitCommand});
    addCommand({QStringLiteral("md5"), QStringLiteral("MD5 digests of files"), QStringLiteral("pkqtool md5 FILE..."),
                md5Command});
    addCommand(
        {QStringLiteral("export"), QStringLiteral("export the rows of a query as XLSX, TXT, CSV or JSON"),
         QStringLiteral("pkqtool export --db FILE|--driver D --param K=V... --sql SQL [--format XLSX|TXT|CSV|JSON]\n"
                        "               [--sep X] [--keep-separators] [--rows 1,3,...] [--columns 0,2,...]\n"
                        "               [--title TITLE] [TARGET]\n"
                        "  TARGET empty: the default name under the base folder; its extension sets the format.\n"
                        "  Prints the file written and the rows exported."),
         exportCommand});
}

} // namespace pkq::tool
