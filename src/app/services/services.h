#pragma once
// Registry of core services callable by name with a JSON object of inputs (pkqtool call).
// Inputs are keyed by the services' own parameter names (qmDriverId, ...); outputs carry the out
// parameters by name and the return value as "result". String lists are JSON arrays, Booleans
// true/false, field types their names.
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

namespace pkq {

// Raised for inputs of the wrong shape (pkqtool answers exit code 2).
class ServiceInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Typed reading of a service's JSON inputs.
class ServiceArgs {
public:
    explicit ServiceArgs(const QJsonObject &obj) : m_obj(obj) {}
    // The whole object (every input then counts as read).
    const QJsonObject &json() const
    {
        m_readAll = true;
        return m_obj;
    }
    QJsonValue value(const QString &key) const
    {
        m_read.insert(key);
        return m_obj.value(key);
    }
    bool has(const QString &key) const
    {
        m_read.insert(key);
        return m_obj.contains(key);
    }
    QString str(const QString &key, const QString &def = QString()) const;
    qint64 integer(const QString &key, qint64 def = 0) const;
    double number(const QString &key, double def = 0) const;
    bool boolean(const QString &key, bool def = false) const;
    QStringList list(const QString &key) const;
    // The inputs given that the service never looked at (a misspelt name, an input of another
    // service): they had no effect on its answer.
    QStringList unread() const;

private:
    QJsonObject m_obj;
    mutable QSet<QString> m_read;
    mutable bool m_readAll = false;
};

using ServiceFn = std::function<QJsonObject(const ServiceArgs &)>;

class ServiceRegistry {
public:
    static ServiceRegistry &instance();
    void add(const QString &name, const QString &summary, ServiceFn fn);
    bool contains(const QString &name) const { return m_services.contains(name); }
    // Calls a service; qmUnread, when given, gets the inputs it never looked at.
    QJsonObject call(const QString &name, const QJsonObject &inputs, QStringList *qmUnread = nullptr) const;
    QStringList names() const { return m_services.keys(); }
    QString summary(const QString &name) const { return m_services.value(name).summary; }

private:
    struct Entry {
        QString summary;
        ServiceFn fn;
    };
    QMap<QString, Entry> m_services;
};

QJsonArray toJsonArray(const QStringList &list);

// Each subsystem registers its services here; registerAllServices() calls them all once.
void registerCoreServices(ServiceRegistry &r);
void registerSqltextServices(ServiceRegistry &r);
void registerPackedServices(ServiceRegistry &r);
void registerRunServices(ServiceRegistry &r);
void registerExportServices(ServiceRegistry &r);
void registerImportServices(ServiceRegistry &r);
void registerBatchServices(ServiceRegistry &r);
void registerPipelineServices(ServiceRegistry &r);
void registerAccessServices(ServiceRegistry &r);
void registerAllServices();

} // namespace pkq
