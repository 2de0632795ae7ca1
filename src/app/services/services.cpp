/*
 * Reads the JSON inputs of services in a typed way and keeps the table that finds a service by its
 * name. registerAllServices() fills the one shared registry first; call() then wraps the inputs in
 * a ServiceArgs, runs the stored function and asks which inputs it left unread. Wrong names and
 * wrong shapes leave as ServiceInputError. A missing input and a JSON null count as the same thing
 * and give the default.
 */
#include "app/services/services.h"
#include "core/pkqerror.h"

#include <QJsonValue>

namespace pkq {

QString ServiceArgs::str(const QString &key, const QString &def) const
{
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.isNull())
        return def;
    if (v.isString())
        return v.toString();
    // Seventeen significant digits keep a double exactly: 5432 becomes "5432", while 0.1 becomes
    // "0.10000000000000001".
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    throw ServiceInputError(("input '" + key + "' must be a string").toStdString());
}

qint64 ServiceArgs::integer(const QString &key, qint64 def) const
{
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.isNull())
        return def;
    // The cast drops a fraction, so the number 7.9 is read as 7, whereas the text "7.9" fails
    // below.
    if (v.isDouble())
        return qint64(v.toDouble());
    if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    throw ServiceInputError(("input '" + key + "' must be an integer").toStdString());
}

double ServiceArgs::number(const QString &key, double def) const
{
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.isNull())
        return def;
    if (v.isDouble())
        return v.toDouble();
    // Unlike integer(), a number written as text is refused here.
    throw ServiceInputError(("input '" + key + "' must be a number").toStdString());
}

bool ServiceArgs::boolean(const QString &key, bool def) const
{
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.isNull())
        return def;
    if (v.isBool())
        return v.toBool();
    // Numbers stand for Booleans as in C: 0 is false, another value true. The texts "true" and
    // "false" are refused.
    if (v.isDouble())
        return v.toDouble() != 0;
    throw ServiceInputError(("input '" + key + "' must be true or false").toStdString());
}

QStringList ServiceArgs::list(const QString &key) const
{
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isArray())
        throw ServiceInputError(("input '" + key + "' must be an array of strings").toStdString());
    QStringList out;
    for (const QJsonValue &e : v.toArray()) {
        // One element that is neither text nor number rejects the whole list, so positions in
        // paired lists can't shift.
        if (e.isString())
            out << e.toString();
        else if (e.isDouble())
            out << QString::number(e.toDouble(), 'g', 17);
        else
            throw ServiceInputError(("input '" + key + "' must be an array of strings").toStdString());
    }
    return out;
}

ServiceRegistry &ServiceRegistry::instance()
{
    // Built at the first call, so start-up order doesn't matter.
    static ServiceRegistry registry;
    return registry;
}

void ServiceRegistry::add(const QString &name, const QString &summary, ServiceFn fn)
{
    // Inserting under a name already present replaces the earlier entry without notice.
    m_services.insert(name, Entry{summary, std::move(fn)});
}

QStringList ServiceArgs::unread() const
{
    QStringList keys;
    // A service that took the whole object may have looked at any key, so nothing is reported.
    if (m_readAll)
        return keys;
    for (auto it = m_obj.constBegin(); it != m_obj.constEnd(); ++it)
        if (!m_read.contains(it.key()))
            keys << it.key();
    return keys;
}

QJsonObject ServiceRegistry::call(const QString &name, const QJsonObject &inputs, QStringList *qmUnread) const
{
    auto it = m_services.constFind(name);
    if (it == m_services.constEnd())
        throw ServiceInputError(("unknown service '" + name + "'").toStdString());
    const ServiceArgs args(inputs);
    QJsonObject result = it->fn(args);
    // Asked after the function has run, because its reads are what fill the set. If it throws, the
    // caller's list stays as it was.
    if (qmUnread)
        *qmUnread = args.unread();
    return result;
}

QJsonArray toJsonArray(const QStringList &list)
{
    QJsonArray a;
    for (const QString &s : list)
        a.append(s);
    return a;
}

void registerAllServices()
{
    static bool done = false;
    if (done)
        return;
    // A second call returns above and leaves the table as it is.
    done = true;
    ServiceRegistry &r = ServiceRegistry::instance();
    registerCoreServices(r);
    registerSqltextServices(r);
    registerPackedServices(r);
    registerRunServices(r);
    registerPipelineServices(r);
    registerAccessServices(r);
    registerExportServices(r);
    registerImportServices(r);
    registerBatchServices(r);
}

} // namespace pkq
