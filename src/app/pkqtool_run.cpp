// pkqtool run: a packed query (or a list) run headless, every result tab printed as JSON.
#include "app/assembly.h"
#include "app/pkqtool_commands.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "core/startup.h"
#include "run/paramsfile.h"
#include "run/pipeline.h"
#include "run/resulttabs.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>

namespace pkq::tool {

namespace {
// Answers the parameter dialog from the command line: each value from --param, else from the
// parameters file, else the value the dialog proposes (remembered, else declared).
class ToolInteraction : public BatchInteraction {
public:
    QList<QPair<QString, QString>> params; // code (with or without its prefix) and value
    QString paramsFile;
    QStringList messages;

    bool askParameters(ParameterRequest &request) override
    {
        if (!paramsFile.isEmpty()) {
            const PackedParams file = readPackedParamsFile(paramsFile);
            applyPackedParams(file, request.selParmCod, request.selParmVal, request.expDriverId);
            request.tsSelAutoFill = false;            // the file's values are final SQL
            request.recognitionButtonVisible = false; // the file decides the recognition
        }
        for (const auto &[code, value] : params)
            for (int i = 0; i < request.selParmCod.size(); ++i) {
                const QString c = request.selParmCod.at(i);
                if (c.compare(code, Qt::CaseInsensitive) == 0 || c.mid(1).compare(code, Qt::CaseInsensitive) == 0)
                    request.selParmVal[i] = value;
            }
        acceptProposedParameters(request);
        return true;
    }
    void showMessage(const QString &, const QString &text) override { messages << text; }
    void showError(const QString &text) override { messages << text; }
    void notify(const QString &, const QString &) override {}
    void logLine(const QString &text) override { messages << text; }
};

QJsonValue jsonValue(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QJsonValue::Null;
    switch (v.metaType().id()) {
    case QMetaType::LongLong:
    case QMetaType::Int: return QJsonValue(v.toLongLong());
    case QMetaType::Double: return QJsonValue(v.toDouble());
    case QMetaType::QDate: return v.toDate().toString(Qt::ISODate);
    case QMetaType::QTime: return v.toTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    case QMetaType::QDateTime: return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    case QMetaType::QByteArray: return QString::fromLatin1(v.toByteArray().toBase64());
    default: return v.toString();
    }
}

QJsonObject tabJson(ResultTabs &tabs, int position)
{
    const ResultTab &t = tabs.tab(position);
    const int table = tabs.tableOf(position);
    QJsonObject o;
    o.insert(QStringLiteral("caption"), t.text);
    o.insert(QStringLiteral("recordKind"), t.fdMemRecCnt);
    o.insert(QStringLiteral("rowCount"), t.fdMemPan002);
    o.insert(QStringLiteral("panels"), QJsonArray{t.fdMemPan001, t.fdMemPan002, t.fdMemPan003});
    o.insert(QStringLiteral("statement"), t.fdMemSQLStm);
    QJsonArray columns;
    const ResultDatabase &db = tabs.db();
    for (const ResultColumn &c : db.columns(table))
        columns.append(QJsonObject{{QStringLiteral("name"), c.name},
                                   {QStringLiteral("type"), fieldTypeName(c.type)},
                                   {QStringLiteral("size"), c.size},
                                   {QStringLiteral("scale"), c.scale}});
    o.insert(QStringLiteral("columns"), columns);
    QJsonArray rows;
    const qint64 total = db.rowCount(table);
    for (qint64 first = 0; first < total; first += 10000)
        for (const QVector<QVariant> &row : db.readRows(table, first, 10000)) {
            QJsonArray r;
            for (const QVariant &v : row)
                r.append(jsonValue(v));
            rows.append(r);
        }
    o.insert(QStringLiteral("rows"), rows);
    return o;
}

int runCommand(const QStringList &args)
{
    QString file;
    ToolInteraction tool;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        if (a == QLatin1String("--param") && i + 1 < args.size()) {
            const QString kv = args.at(++i);
            const int eq = kv.indexOf(QLatin1Char('='));
            if (eq <= 0) {
                err(QStringLiteral("pkqtool run: --param takes CODE=VALUE\n"));
                return 2;
            }
            tool.params.append({kv.left(eq).trimmed(), kv.mid(eq + 1)});
        } else if (a == QLatin1String("--params") && i + 1 < args.size()) {
            tool.paramsFile = args.at(++i);
        } else if (a.startsWith(QLatin1String("--"))) {
            err(QStringLiteral("pkqtool run: unknown option %1\n").arg(a));
            return 2;
        } else if (file.isEmpty()) {
            file = a;
        } else {
            err(QStringLiteral("pkqtool run: one packed query or list at a time\n"));
            return 2;
        }
    }
    if (file.isEmpty()) {
        err(QStringLiteral("pkqtool run: missing packed query file\n"));
        return 2;
    }
    if (tool.paramsFile.isEmpty()) {
        const QFileInfo fi(file);
        const QString beside = fi.path() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".Params");
        if (QFileInfo::exists(beside))
            tool.paramsFile = beside;
    }

    UiScope scope(&tool);
    PkqSession session;
    AppController controller(session, false, {});
    controller.initialise();
    DatabaseConnection connection;
    ResultTabs tabs(&session.results);
    AppPipelineServices services;
    PackedRunner runner(session, connection, tabs, &services);

    QJsonObject out;
    int exitCode = 0;
    try {
        runner.tmRunPackedList(file);
    } catch (const std::exception &e) {
        out.insert(QStringLiteral("error"), errorText(e));
        exitCode = 1;
    }
    QJsonArray tabList;
    for (int i = 0; i < tabs.count(); ++i)
        tabList.append(tabJson(tabs, i));
    out.insert(QStringLiteral("tabs"), tabList);
    if (!tool.messages.isEmpty())
        out.insert(QStringLiteral("messages"), QJsonArray::fromStringList(tool.messages));
    out.insert(QStringLiteral("statementType"), statementTypeText(runner.state().Stmt_Type));
    out.insert(QStringLiteral("rowsChanged"), double(runner.state().dcNumRecordMultiple));
    try {
        controller.shutdown(); // the values used are remembered for the next run
    } catch (const std::exception &) {
    }
    tool::out(QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Indented)));
    return exitCode;
}
} // namespace

void registerRunCommands()
{
    addCommand(
        {QStringLiteral("run"),
         QStringLiteral("run a packed query or a list headless and print its result tabs as JSON"),
         QStringLiteral("pkqtool run FILE [--param CODE=VALUE]... [--params FILE]\n"
                        "  Runs the packed query (or list of packed queries) FILE as the desktop would, without a\n"
                        "  window. Each parameter takes its value from --param (CODE with or without its prefix,\n"
                        "  e.g. --param PROVINCIA=MI), else from the parameters file (--params, or FILE with the\n"
                        "  extension .Params beside it: a JSON object whose members are named by the parameter\n"
                        "  codes, or values separated by ';' taken in order), else the remembered or declared\n"
                        "  value. Prints one JSON\n"
                        "  document: {\"tabs\": [{caption, recordKind, rowCount, panels, statement, columns, rows}],\n"
                        "  \"error\": text when the run failed}. Exit 0, 1 when the run failed, 2 for bad options.\n"),
         runCommand});
}

} // namespace pkq::tool
