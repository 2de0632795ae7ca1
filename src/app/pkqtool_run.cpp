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

#include <cstdio>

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

// The JSON text of one value, as QJsonDocument writes it in compact form.
QByteArray jsonText(const QJsonValue &v)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Writes the document to standard output as it is made, in blocks: the rows of a tab are read a
// page at a time from the result table and never held all at once, so that a tab of millions of
// rows is printed in the memory of one page.
class JsonStream {
public:
    ~JsonStream() { flush(); }
    void write(const QByteArray &text)
    {
        buffer_ += text;
        if (buffer_.size() >= (1 << 20))
            flush();
    }
    void member(int indent, const char *name, const QByteArray &value, bool last)
    {
        write(QByteArray(indent, ' ') + '"' + name + "\": " + value + (last ? "\n" : ",\n"));
    }
    void flush()
    {
        if (!buffer_.isEmpty())
            std::fwrite(buffer_.constData(), 1, size_t(buffer_.size()), stdout);
        buffer_.clear();
        std::fflush(stdout);
    }

private:
    QByteArray buffer_;
};

// One result tab: its texts, its columns and its rows (one row per line), members in the same
// order as the rest of the document (by name).
void writeTab(JsonStream &out, ResultTabs &tabs, int position, bool last)
{
    const ResultTab &t = tabs.tab(position);
    const int table = tabs.tableOf(position);
    const ResultDatabase &db = tabs.db();
    QJsonArray columns;
    for (const ResultColumn &c : db.columns(table))
        columns.append(QJsonObject{{QStringLiteral("name"), c.name},
                                   {QStringLiteral("type"), fieldTypeName(c.type)},
                                   {QStringLiteral("size"), c.size},
                                   {QStringLiteral("scale"), c.scale}});
    out.write("        {\n");
    out.member(12, "caption", jsonText(t.text), false);
    out.member(12, "columns", jsonText(columns), false);
    out.member(12, "panels", jsonText(QJsonArray{t.fdMemPan001, t.fdMemPan002, t.fdMemPan003}), false);
    out.member(12, "recordKind", jsonText(t.fdMemRecCnt), false);
    out.member(12, "rowCount", jsonText(t.fdMemPan002), false);
    out.write("            \"rows\": [");
    const qint64 total = db.rowCount(table);
    bool first = true;
    for (qint64 page = 0; page < total; page += 10000)
        for (const QVector<QVariant> &row : db.readRows(table, page, 10000)) {
            QJsonArray r;
            for (const QVariant &v : row)
                r.append(jsonValue(v));
            out.write((first ? QByteArray("\n                ") : QByteArray(",\n                "))
                      + QJsonDocument(r).toJson(QJsonDocument::Compact));
            first = false;
        }
    out.write(first ? "],\n" : "\n            ],\n");
    out.member(12, "statement", jsonText(t.fdMemSQLStm), true);
    out.write(last ? "        }\n" : "        },\n");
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

    QString error;
    int exitCode = 0;
    try {
        runner.tmRunPackedList(file);
    } catch (const std::exception &e) {
        error = errorText(e);
        exitCode = 1;
    }
    // The document's members by name, as a JSON object lists them; the tabs last, streamed.
    {
        JsonStream out;
        out.write("{\n");
        if (!error.isEmpty())
            out.member(4, "error", jsonText(error), false);
        if (!tool.messages.isEmpty())
            out.member(4, "messages", jsonText(QJsonArray::fromStringList(tool.messages)), false);
        out.member(4, "rowsChanged", jsonText(double(runner.state().dcNumRecordMultiple)), false);
        out.member(4, "statementType", jsonText(statementTypeText(runner.state().Stmt_Type)), false);
        out.write("    \"tabs\": [\n");
        for (int i = 0; i < tabs.count(); ++i)
            writeTab(out, tabs, i, i + 1 == tabs.count());
        out.write("    ]\n}\n");
    }
    try {
        controller.shutdown(); // the values used are remembered for the next run
    } catch (const std::exception &) {
    }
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
                        "  \"error\": text when the run failed}, one row per line, written while the rows are read.\n"
                        "  Exit 0, 1 when the run failed, 2 for bad options.\n"),
         runCommand});
}

} // namespace pkq::tool
