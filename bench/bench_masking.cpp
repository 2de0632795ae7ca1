// Dynamic masking: what the rewrite adds to a statement, and the load of the masking-centre
// workbook at start-up.
//  - masking_rewrite_10KB_1000_rules: a 10 KB SELECT of a table with masked columns rewritten with
//    the rules a run keeps (read once from an in-memory copy of 1,000 rules); the reference is the
//    same statement on a table without rules (prepared, found to read no masked table, passed on
//    untouched). Target: under 5 ms per statement. The same with the rules read again for every statement is reported.
//  - masking_load_10000_rules: a password-protected workbook of 10,000 rules (made by the tests'
//    independent writer, scripts/write-workbook.js over xlsx-populate) decrypted and loaded into
//    the rule tables; the reference is msoffcrypto-tool decrypting the same file. Target: under 1 s.
#include "access/maskingcentre.h"
#include "access/maskrewrite.h"
#include "benchsupport.h"
#include "core/config.h"
#include "core/dbaccess.h"
#include "core/localstore.h"
#include "sqltext/sqlclassify.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

using namespace pkq;

namespace {

constexpr int kTables = 100, kColumnsPerTable = 10; // 1,000 rules

// The in-memory rule copy: every column C0..C9 of tables T0..T99 masked for everybody.
void fillRules(DbConnection &cnn)
{
    cnn.execute(QStringLiteral("CREATE TABLE CRVN_GEN_MSKDBR (DRIVER_ID, MSK_USRPRF, MSK_PRFLVL, TBCREATOR, TBNAME, "
                               "NAME, STM_MSK_FLD)"));
    cnn.execute(QStringLiteral("CREATE TABLE CRVN_GEN_MSKEXL (DRIVER_ID, MSK_USRPRF, MSK_PRFLVL)"));
    cnn.execute(QStringLiteral("INSERT INTO CRVN_GEN_MSKEXL VALUES ('PG', 'BOSS', 'L1')"));
    cnn.execute(QStringLiteral("BEGIN"));
    DbQuery ins(&cnn);
    ins.setSQL(QStringLiteral("INSERT INTO CRVN_GEN_MSKDBR VALUES ('PG', '*ALL', 'L1', 'SALES', ?, ?, ?)"));
    ins.prepare();
    for (int t = 0; t < kTables; ++t)
        for (int c = 0; c < kColumnsPerTable; ++c) {
            ins.setParam(0, QStringLiteral("T%1").arg(t));
            ins.setParam(1, QStringLiteral("C%1").arg(c));
            ins.setParam(2, c % 2 ? QStringLiteral("SUBSTR(#NAM#, 1, 2)") : QStringLiteral("'***'"));
            ins.execute();
        }
    cnn.execute(QStringLiteral("COMMIT"));
}

// A SELECT of about 10 KB on table T42: its columns again and again in the select list (each
// under a function, qualified or aliased), and a long WHERE with literals.
QString tenKilobyteSelect()
{
    QStringList items;
    QString sql;
    for (int i = 0; sql.size() < 6 * 1024; ++i) {
        const int c = i % kColumnsPerTable;
        switch (i % 3) {
        case 0: items << QStringLiteral("t.c%1").arg(c); break;
        case 1: items << QStringLiteral("upper(c%1) as u%2").arg(c).arg(i); break;
        default: items << QStringLiteral("c%1").arg(c); break;
        }
        sql = QStringLiteral("select ") + items.join(QStringLiteral(", "));
    }
    sql += QStringLiteral(" from t42 t where ");
    for (int i = 0; sql.size() < 10 * 1024; ++i)
        sql += QStringLiteral("%1c%2 <> 'valore %3'").arg(i ? QStringLiteral(" and ") : QString()).arg(i % 10).arg(i);
    return sql;
}

// The median of repeated runs of body, in milliseconds.
double medianMs(int repeats, const std::function<void()> &body)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer t;
        t.start();
        body();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

QString ms(double value) { return QStringLiteral("%1 ms").arg(value, 0, 'f', 3); }

void rewriteFigures()
{
    DbConnection rules({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=:memory:")});
    rules.open();
    fillRules(rules);
    const QString statement = tenKilobyteSelect();
    DbQuery q(&rules), plan;
    QString unruled = statement;
    unruled.replace(QStringLiteral(" from t42 "), QStringLiteral(" from altro "));
    const auto rewrite = [&](const MaskingRules &kept, const QString &user, bool mustMask) {
        QString sql = mustMask ? statement : unruled;
        QStringList fields;
        StatementType type = StatementType::Select;
        const MaskingResult r =
            mskdbr_GetSqlMasked_External(kept, plan, QString(), user, QStringLiteral("L1"), QStringLiteral("PG"),
                                         QStringLiteral("SALES"), QString(), QString(), QString(), type, sql, fields, {});
        if (!r.qmMaskErrorMessage.isEmpty() || r.masked != mustMask)
            throw benchsupport::BenchFailure(QStringLiteral("unexpected outcome: ") + r.qmMaskErrorMessage);
    };
    const MaskingRules kept = tmReadMaskingRules(q, QStringLiteral("PG"), QStringLiteral("MARIO"), QStringLiteral("L1"));
    if (kept.columns.size() != kTables * kColumnsPerTable)
        throw benchsupport::BenchFailure(QStringLiteral("rule copy holds %1 rules").arg(kept.columns.size()));
    rewrite(kept, QStringLiteral("MARIO"), true); // warm-up
    const double masked = medianMs(31, [&] { rewrite(kept, QStringLiteral("MARIO"), true); });
    const double untouched = medianMs(31, [&] { rewrite(kept, QStringLiteral("MARIO"), false); });
    std::fprintf(stderr, "  (statement of %lld characters, %lld rules)\n", qint64(statement.size()),
                 qint64(kept.columns.size()));
    benchsupport::figure(QStringLiteral("masking_rewrite_10KB_1000_rules"), ms(masked),
                         QStringLiteral("no rules ") + ms(untouched), masked / std::max(untouched, 1e-6),
                         QStringLiteral("< 5 ms"), benchsupport::targetMet(masked < 5.0),
                         QStringLiteral("+") + ms(masked - untouched));
    const double reread = medianMs(11, [&] {
        const MaskingRules fresh =
            tmReadMaskingRules(q, QStringLiteral("PG"), QStringLiteral("MARIO"), QStringLiteral("L1"));
        rewrite(fresh, QStringLiteral("MARIO"), true);
    });
    benchsupport::figure(QStringLiteral("masking_rewrite_rules_read_each_time"), ms(reread),
                         QStringLiteral("kept ") + ms(masked), reread / masked, QStringLiteral("report"),
                         benchsupport::Target::Reported);
}

// The writer's module folder: the test scripts' install (env.sh names it), else the build tree's.
QString xlsxPopulate()
{
    const QString named = qEnvironmentVariable("PKQ_TEST_XLSX_POPULATE");
    if (!named.isEmpty())
        return named;
    const QString beside = QStringLiteral(PKQ_SOURCE_DIR "/build/test-fixtures/node_modules/xlsx-populate");
    if (!QFile::exists(beside))
        throw benchsupport::BenchFailure(QStringLiteral("xlsx-populate not installed (scripts/test-servers.sh "
                                                        "installs it)"));
    return beside;
}

void loadFigure(const QTemporaryDir &dir)
{
    const QString password = MaskingCentreSettings::defaultDDMskCenterPassword();
    const QString workbook = dir.filePath(QStringLiteral("CRVN_DDMskCenter.xlsx"));
    QJsonArray rules{QJsonArray{"DRIVER_ID", "MSK_USRPRF", "MSK_PRFLVL", "TBCREATOR", "TBNAME", "NAME", "STM_MSK_FLD"}};
    for (int i = 0; i < 10000; ++i)
        rules.append(QJsonArray{"PG", i % 7 ? "*ALL" : "L2", "L1", "SALES", QStringLiteral("TABELLA%1").arg(i / 20),
                                QStringLiteral("COLONNA%1").arg(i % 20), "SUBSTR(#NAM#, 1, 4)"});
    const QJsonArray exemptions{QJsonArray{"DRIVER_ID", "MSK_USRPRF", "MSK_PRFLVL"}, QJsonArray{"PG", "BOSS", "L1"}};
    const QString request = dir.filePath(QStringLiteral("request.json"));
    QFile f(request);
    if (!f.open(QIODevice::WriteOnly)
        || f.write(QJsonDocument(QJsonObject{{"out", workbook},
                                             {"sheets", QJsonArray{rules, exemptions}},
                                             {"password", password}})
                       .toJson())
               < 0)
        throw benchsupport::BenchFailure(QStringLiteral("cannot write ") + request);
    f.close();
    benchsupport::runTimed(benchsupport::requireTool(QStringLiteral("node")),
                           {QStringLiteral(PKQ_SOURCE_DIR "/scripts/write-workbook.js"), xlsxPopulate(), request});

    LocalStores stores;
    if (!stores.tmCreaTabelleLocale(dir.path() + QLatin1Char('/'), QString()))
        throw benchsupport::BenchFailure(QStringLiteral("local store not created"));
    const double ours = medianMs(3, [&] {
        if (!tmUpdateDMMCenter(stores, workbook, password))
            throw benchsupport::BenchFailure(QStringLiteral("workbook in use"));
    });
    DbQuery count(&stores.fdDDMCnn);
    count.open(QStringLiteral("SELECT COUNT(*) FROM msk.CRVN_GEN_MSKDBR"));
    const qint64 loaded = count.field(0).asLargeInt();
    count.close();
    if (loaded != 10000)
        throw benchsupport::BenchFailure(QStringLiteral("%1 rules loaded").arg(loaded));
    const QString tool = benchsupport::requireTool(QStringLiteral("msoffcrypto-tool"));
    const double reference = benchsupport::runTimed(
        tool, {QStringLiteral("-p"), password, workbook, dir.filePath(QStringLiteral("plain.xlsx"))});
    benchsupport::figure(QStringLiteral("masking_load_10000_rules"), ms(ours),
                         QStringLiteral("msoffcrypto-tool ") + ms(reference), ours / reference,
                         QStringLiteral("< 1000 ms"), benchsupport::targetMet(ours < 1000.0));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return benchsupport::runFigures(QStringLiteral("bench_masking"), [&] {
        QTemporaryDir dir;
        benchsupport::measure(QStringLiteral("masking_rewrite_10KB_1000_rules"), rewriteFigures);
        benchsupport::measure(QStringLiteral("masking_load_10000_rules"), [&] { loadFigure(dir); });
    });
}
