#include "packed/querylog.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/localstore.h"
#include "core/pkqerror.h"
#include "maintenance/valueliterals.h"

namespace pkq {

namespace {

// The SQL text literal of a value, by the value formatter for a text field (single quotes
// doubled, "&apos;" turned into a blank, trailing blanks removed, enclosed in single quotes).
QString textLiteral(const QString &value)
{
    return tmSetValCmp(QStringLiteral("SQLITE"), value, QStringLiteral("''"), FieldType::ftString, true, false);
}

// The value such a literal stores.
QString storedText(const QString &value)
{
    QString lit = textLiteral(value);
    if (lit.size() >= 2 && lit.startsWith(QLatin1Char('\'')) && lit.endsWith(QLatin1Char('\'')))
        lit = lit.mid(1, lit.size() - 2);
    return lit.replace(QStringLiteral("''"), QStringLiteral("'"));
}

bool runCommand(DbQuery &q)
{
    try {
        q.execute();
        q.clearSQL();
        return true;
    } catch (const std::exception &) {
        q.clearSQL();
        return false;
    }
}

// One remembered value per parameter code: rows left twice by earlier versions keep the newest,
// and a unique index keeps it so.
void ensureRememberedParameterKey(LocalStores &stores)
{
    const QString tip = textLiteral(queryLogParamTip());
    stores.tmDbLogExec(
        QStringLiteral("DELETE FROM CRVN_LOC_QRYLOG WHERE FL_TIP = %1 AND VL_TMS NOT IN "
                       "(SELECT MAX(VL_TMS) FROM CRVN_LOC_QRYLOG WHERE FL_TIP = %1 GROUP BY CD_AMB, VL_CAT_SQL)")
            .arg(tip));
    stores.tmDbLogExec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS CRVN_LOC_QRYLOG_idx020 ON CRVN_LOC_QRYLOG "
                                      "(FL_TIP, CD_AMB, VL_CAT_SQL) WHERE FL_TIP = %1")
                           .arg(tip));
}

} // namespace

QString queryLogParamKey(const QString &qmParmCod)
{
    return qmParmCod.trimmed().replace(QLatin1Char('&'), QLatin1Char('#')).toUpper();
}

bool tmDBLogInsertData(LocalStores &stores, const QString &qmVLTMS, const QString &qmFLTIP, const QString &qmCDAMB,
                       const QString &qmCDUSRPRF, const QString &qmVLCATSQL, const QString &qmVLDESSQL,
                       const QString &qmFLSQLSTM, int qmQUERYNO, const QString &qmTOTALCOST, const QString &qmVLSQLELA,
                       const QString &qmSTMSQL)
{
    DbQuery &q = stores.fdQryLog;

    q.setSQL(QStringLiteral(" INSERT INTO CRVN_LOC_QRYLOG  VALUES (    ") + textLiteral(qmVLTMS) + QStringLiteral(", ")
             + textLiteral(qmFLTIP) + QStringLiteral(", ") + textLiteral(qmCDAMB) + QStringLiteral(", ")
             + textLiteral(qmCDUSRPRF) + QStringLiteral(", ") + textLiteral(qmVLCATSQL) + QStringLiteral(", ")
             + textLiteral(qmVLDESSQL) + QStringLiteral(", ") + textLiteral(qmFLSQLSTM) + QStringLiteral(", ")
             + QString::number(qmQUERYNO) + QStringLiteral(", ") + textLiteral(qmTOTALCOST) + QStringLiteral(", ")
             + textLiteral(qmVLSQLELA) + QStringLiteral(", ") + QStringLiteral("''") + QStringLiteral("  )"));
    // Without the new row the update would write into a row of somebody else (same key).
    if (!runCommand(q))
        return false;

    // The statement text goes in as a bound long text (in the system code page); the key is bound
    // too, so that no outside text becomes part of the SQL.
    q.setSQL(QStringLiteral(" UPDATE CRVN_LOC_QRYLOG SET STM_SQL = :qmSTMSQL  WHERE VL_TMS = :qmVLTMS"));
    try {
        q.prepare();
        q.setParam(QStringLiteral("qmSTMSQL"), ansiDecode(ansiEncode(qmSTMSQL)));
        q.setParam(QStringLiteral("qmVLTMS"), storedText(qmVLTMS));
    } catch (const std::exception &) {
        q.clearSQL();
        return false;
    }
    return runCommand(q);
}

bool tmDBLogDeleteData(LocalStores &stores, const QString &qmVLTMS, const QString &qmFLTIP, const QString &qmCDAMB,
                       const QString &qmVLCATSQL, const QString &qmSTMSQL)
{
    DbQuery &q = stores.fdQryLog;
    const struct {
        const char *piece;
        const char *name;
        const QString &value;
    } conds[] = {
        {" AND VL_TMS = ", "pVLTMS", qmVLTMS},    {" AND FL_TIP = ", "pFLTIP", qmFLTIP},
        {" AND CD_AMB = ", "pCDAMB", qmCDAMB},    {" AND VL_CAT_SQL = ", "pVLCATSQL", qmVLCATSQL},
        {" AND STM_SQL = ", "pSTMSQL", qmSTMSQL},
    };
    QString sql = QStringLiteral(" DELETE FROM CRVN_LOC_QRYLOG WHERE 1=1 ");
    for (const auto &c : conds)
        if (!c.value.isEmpty())
            sql += QString::fromLatin1(c.piece) + QLatin1Char(':') + QString::fromLatin1(c.name);
    q.setSQL(sql);
    try {
        q.prepare();
        for (const auto &c : conds)
            if (!c.value.isEmpty())
                q.setParam(QString::fromLatin1(c.name), c.value);
    } catch (const std::exception &) {
        q.clearSQL();
        return false;
    }
    return runCommand(q);
}

bool tmDBLogReadParamQuery(LocalStores &stores, const QString &qmCDAMB, const QString &qmFLTIP,
                           const QString &qmVLCATSQL, QStringList &qmParmCod, QStringList &qmParmval)
{
    qmParmCod.clear();
    qmParmval.clear();
    DbQuery &q = stores.fdQryLog;
    QString sql = QStringLiteral(" SELECT A.VL_CAT_SQL AS LCOD       , A.STM_SQL AS LVAL    FROM CRVN_LOC_QRYLOG AS A "
                                 "WHERE A.CD_AMB = :pCDAMB")
                  + QStringLiteral("   AND A.FL_TIP = :pFLTIP");
    if (!qmVLCATSQL.isEmpty())
        sql += QStringLiteral(" AND VL_CAT_SQL = :pVLCATSQL");
    sql += QStringLiteral(" ORDER BY A.CD_USRPRF");
    q.setSQL(sql);
    q.prepare();
    q.setParam(QStringLiteral("pCDAMB"), qmCDAMB);
    q.setParam(QStringLiteral("pFLTIP"), qmFLTIP);
    if (!qmVLCATSQL.isEmpty())
        q.setParam(QStringLiteral("pVLCATSQL"), qmVLCATSQL);
    try {
        q.open();
        for (; !q.eof(); q.next()) {
            const QString code = q.field(0).asString().trimmed();
            if (code.isEmpty())
                continue;
            qmParmCod << QString(code).replace(QLatin1Char('#'), QLatin1Char('&'));
            qmParmval << q.field(1).asString();
        }
    } catch (...) {
        q.close();
        q.clearSQL();
        throw;
    }
    q.close();
    q.clearSQL();
    return !qmParmCod.isEmpty();
}

void tmDBLogLoadGeneralParams(LocalStores &stores, QStringList &wndParmCodGen, QStringList &wndParmValGen,
                              QStringList &wndOldParmCod, QStringList &wndOldParmVal)
{
    tmDBLogReadParamQuery(stores, queryLogParamAmb(), queryLogParamTip(), QString(), wndParmCodGen, wndParmValGen);
    wndOldParmCod = wndParmCodGen;
    wndOldParmVal = wndParmValGen;
}

int tmDBLogSaveGeneralParams(LocalStores &stores, const QStringList &wndParmCodGen, const QStringList &wndParmValGen,
                             const QStringList &wndOldParmCod, const QStringList &wndOldParmVal)
{
    // Nothing changed: nothing to write.
    if (wndParmCodGen == wndOldParmCod && wndParmValGen == wndOldParmVal)
        return 0;
    // Only lists whose codes and values are aligned can be written.
    if (wndParmCodGen.size() != wndParmValGen.size() || wndOldParmCod.size() != wndOldParmVal.size())
        return 0;

    // Every change is written in one transaction, taken with the write lock at once: copies of the
    // program saving together follow one another, and a failure leaves the earlier values.
    stores.tmDbLogExec(QStringLiteral("BEGIN IMMEDIATE"));
    int written = 0;
    try {
        ensureRememberedParameterKey(stores);
        for (int i = 0; i < wndParmCodGen.size(); ++i) {
            const QString &code = wndParmCodGen.at(i);
            const QString &value = wndParmValGen.at(i);
            int found = -1;
            for (int k = 0; k < wndOldParmCod.size(); ++k)
                if (wndOldParmCod.at(k).compare(code, Qt::CaseInsensitive) == 0) {
                    found = k;
                    break;
                }
            if (found >= 0 && (wndOldParmVal.at(found) == value || wndOldParmCod.at(found) != code))
                continue;

            const QString key = queryLogParamKey(code);
            tmDBLogDeleteData(stores, QString(), queryLogParamTip(), queryLogParamAmb(), key, QString());
            if (key.size() < 2)
                continue; // a one-character code is never remembered
            // The row key is a time stamp of milliseconds: one taken by another copy in the same
            // millisecond is taken again, so that the value is never lost.
            bool inserted = false;
            for (int attempt = 0; attempt < 200 && !inserted; ++attempt)
                inserted = tmDBLogInsertData(stores, tmGetTimeStamp(), queryLogParamTip(), queryLogParamAmb(),
                                             QString(), key, QString(), QString(), 0, QString(), QString(), value);
            if (!inserted)
                throw PkqError(QStringLiteral("Salvataggio del parametro [%1] non riuscito.").arg(code));
            ++written;
        }
        stores.tmDbLogExec(QStringLiteral("COMMIT"));
    } catch (...) {
        try {
            stores.tmDbLogExec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
        throw;
    }
    return written;
}

} // namespace pkq
