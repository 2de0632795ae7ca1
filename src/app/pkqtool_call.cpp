// pkqtool call SERVICE [JSON]
#include "app/pkqtool_commands.h"
#include "app/services/services.h"
#include "core/pkqerror.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cstdio>

namespace pkq::tool {

namespace {
// Exit code 2 means the call was refused over its arguments or inputs, with plain text on standard
// error; 1 means the service raised an error, which is printed as JSON on standard output.
int callService(const QStringList &args)
{
    if (args.isEmpty()) {
        err(QStringLiteral("pkqtool call: missing service name\n"));
        return 2;
    }
    const QString service = args.at(0);
    // A call with the service name alone passes an empty object, so services without inputs need
    // no second argument.
    QByteArray json = "{}";
    if (args.size() > 1 && args.at(1) != QLatin1String("-")) {
        json = args.at(1).toUtf8();
    } else if (args.size() > 1) {
        // Opened on the already open stdin handle; readAll then waits for end of input, so an
        // interactive caller has to close the stream.
        QFile in;
        in.open(stdin, QIODevice::ReadOnly);
        json = in.readAll();
    }
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &perr);
    // Well-formed JSON is not enough: [1] parses without error but is an array, and services take
    // their inputs by key. That case has no parser message, hence the fixed text "not an object".
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
        err(QStringLiteral("pkqtool call: bad JSON input: %1\n")
                .arg(perr.error != QJsonParseError::NoError ? perr.errorString() : QStringLiteral("not an object")));
        return 2;
    }
    ServiceRegistry &reg = ServiceRegistry::instance();
    if (!reg.contains(service)) {
        err(QStringLiteral("pkqtool call: unknown service '%1'\n").arg(service));
        return 2;
    }
    try {
        // Filled by the call with the input keys the service did not read. They are reported on
        // standard error, so standard output still holds just one line of JSON.
        QStringList unread;
        const QJsonObject result = reg.call(service, doc.object(), &unread);
        // a misspelt input name would otherwise pass as an empty input without a word
        for (const QString &key : std::as_const(unread))
            err(QStringLiteral("pkqtool call: input '%1' is not read by %2 and was ignored\n").arg(key, service));
        out(QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        return 0;
    } catch (const ServiceInputError &e) {
        // Rejected inputs end like bad JSON, with nothing on standard output.
        err(QStringLiteral("pkqtool call: %1\n").arg(QString::fromUtf8(e.what())));
        return 2;
    } catch (const PkqError &e) {
        // The error object takes the place of the result on the same stream, so a caller parses
        // one line either way and tells the two apart by the exit code.
        QJsonObject o;
        o.insert(QStringLiteral("error"), e.message());
        out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        return 1;
    } catch (const std::exception &e) {
        QJsonObject o;
        // The text of a general exception is decoded in the local 8-bit encoding, unlike that of
        // ServiceInputError, which is read as UTF-8.
        o.insert(QStringLiteral("error"), QString::fromLocal8Bit(e.what()));
        out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        return 1;
    }
}

int listServices(const QStringList &)
{
    ServiceRegistry &reg = ServiceRegistry::instance();
    for (const QString &n : reg.names())
        out(QStringLiteral("%1\t%2\n").arg(n, reg.summary(n)));
    return 0;
}
} // namespace

void registerCallCommand()
{
    addCommand({QStringLiteral("call"), QStringLiteral("call one core service by name with a JSON object of inputs"),
                QStringLiteral("pkqtool call SERVICE [JSON|-]\n"
                               "  Calls SERVICE with the JSON object of its inputs (keys are the parameter names,\n"
                               "  e.g. {\"qmText\":\"...\"}; '-' reads it from standard input) and prints a JSON\n"
                               "  object of its outputs; the return value is \"result\". Exit 2 for an unknown\n"
                               "  service or bad JSON, 1 when the service raised an error ({\"error\": text}).\n"
                               "  An input the service does not read is named on standard error.\n"),
                callService});
    addCommand(
        {QStringLiteral("services"), QStringLiteral("list the services pkqtool call knows"), QString(), listServices});
}

} // namespace pkq::tool
