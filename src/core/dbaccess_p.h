#pragma once
// Inner state of the access layer's connections and queries (not for use outside the layer).
#include "core/dbaccess.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace pkq {

bool looksLikeLostConnection(const QString &backend, const QString &text, const QString &nativeCode);

struct DbConnection::Impl {
    QString connName;
    QSqlDatabase db;
    QStringList params;
    int fetchBlockSize = 2500;
    QList<TypeMapRule> rules;
    int maxBcdPrecision = 0;
    int inlineDataSize = 2000;
    QString dateFormat = QStringLiteral("dd.MM.yyyy");
    QString timeFormat = QStringLiteral("hh:mm:ss");
    QString dateTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
    QChar decimalSeparator = QLatin1Char(',');
    bool retryOnLost = false;
    std::function<bool(const DbError &)> lostHandler;
    std::function<void()> reconnectedHandler;
    bool inTransaction = false;
    bool lost = false;
    qint64 lastRowsAffected = -1;
    int charBytes = 1;  // MariaDB: bytes per character of the result character set
    QList<DbQuery *> queries;

    bool wantsRetry(const DbError &e) const;
};

struct DbQuery::Impl {
    DbConnection *conn = nullptr;
    QString sql;
    bool unidirectional = false;
    std::unique_ptr<QSqlQuery> q;
    // preparation
    bool prepared = false;
    QString preparedText;
    QStringList paramNames;
    QVector<QVariant> paramValues;
    // result
    bool active = false;
    QList<DbFieldDef> defs;
    QVector<QVector<QVariant>> rows;  // rows kept in memory; rows[0] is row number `base`
    int base = 0;
    int cur = -1;                      // absolute row number of the current row
    bool eof = true;
    bool serverDone = true;
    qint64 rowsAffected = -1;
};

} // namespace pkq
