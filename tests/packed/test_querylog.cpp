// The query log as parameter memory: insert, delete and read on a real local store, and the
// start-up load and shutdown save of the remembered general parameters.
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/localstore.h"
#include "packed/querylog.h"
#include "testsupport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>
#include <vector>

using namespace pkq;

namespace {

// Started with PKQ_QUERYLOG_HELPER=FOLDER|VALUE, this test program plays a copy of the program at
// shutdown: it opens the local store of FOLDER and saves the remembered value VALUE for the codes
// &COMUNE and &ALTRO, then ends (0 when both were written).
int saveIfAsked()
{
    const QString order = qEnvironmentVariable("PKQ_QUERYLOG_HELPER");
    if (order.isEmpty())
        return 0;
    const QStringList parts = order.split(QLatin1Char('|'));
    int code = 1;
    try {
        LocalStores stores;
        stores.tmCreaTabelleLocale(parts.value(0), QString());
        code = tmDBLogSaveGeneralParams(stores, {QStringLiteral("&COMUNE"), QStringLiteral("&ALTRO")},
                                        {parts.value(1), parts.value(1)}, {}, {})
                       == 2
                   ? 0
                   : 2;
    } catch (const std::exception &) {
        code = 3;
    }
    ::_exit(code);
}
const int saveHelperHook = saveIfAsked();

class QueryLogTest : public ::testing::Test {
protected:
    pkqtest::TempFolder tmp;
    LocalStores stores;

    void SetUp() override { ASSERT_TRUE(stores.tmCreaTabelleLocale(tmp.path(), QString())); }

    // VL_CAT_SQL -> (VL_TMS, STM_SQL) of the parameter rows
    QMap<QString, QPair<QString, QString>> paramRows()
    {
        QMap<QString, QPair<QString, QString>> rows;
        DbQuery q(&stores.fdCnnLog);
        q.open(QStringLiteral(
            "SELECT VL_CAT_SQL, VL_TMS, STM_SQL, FL_TIP, CD_AMB, CD_USRPRF, QUERYNO FROM CRVN_LOC_QRYLOG"));
        for (; !q.eof(); q.next()) {
            EXPECT_EQ(q.field(3).asString(), QStringLiteral("#PARMQRY#"));
            EXPECT_EQ(q.field(4).asString(), QStringLiteral("#PKQPQRY#"));
            EXPECT_EQ(q.field(5).asString(), QString());
            EXPECT_EQ(q.field(6).asLargeInt(), 0);
            rows.insert(q.field(0).asString(), {q.field(1).asString(), q.field(2).asString()});
        }
        return rows;
    }

    bool insertParam(const QString &key, const QString &value, const QString &tms = QString())
    {
        return tmDBLogInsertData(stores, tms.isEmpty() ? tmGetTimeStamp() : tms, queryLogParamTip(), queryLogParamAmb(),
                                 QString(), key, QString(), QString(), 0, QString(), QString(), value);
    }

    int rowCount()
    {
        DbQuery q(&stores.fdCnnLog);
        q.open(QStringLiteral("SELECT COUNT(*) FROM CRVN_LOC_QRYLOG"));
        return int(q.field(0).asLargeInt());
    }
};

} // namespace

TEST_F(QueryLogTest, InsertAndReadBackValuesUnchanged)
{
    const QStringList values{QStringLiteral("O'Brien"), QStringLiteral("a''b ' ; DROP TABLE CRVN_LOC_QRYLOG; --"),
                             QStringLiteral("caff\u00e8 \u20ac"), QStringLiteral("riga1\r\nriga2"), QString()};
    for (int i = 0; i < values.size(); ++i)
        ASSERT_TRUE(insertParam(QStringLiteral("#P%1").arg(i), values.at(i)));
    QStringList cod, val;
    ASSERT_TRUE(tmDBLogReadParamQuery(stores, queryLogParamAmb(), queryLogParamTip(), QString(), cod, val));
    ASSERT_EQ(cod.size(), values.size());
    for (int i = 0; i < values.size(); ++i) {
        const int at = cod.indexOf(QStringLiteral("&P%1").arg(i));
        ASSERT_GE(at, 0);
        EXPECT_EQ(val.at(at), values.at(i));
    }
    // one code only
    ASSERT_TRUE(tmDBLogReadParamQuery(stores, queryLogParamAmb(), queryLogParamTip(), QStringLiteral("#P0"), cod, val));
    EXPECT_EQ(cod, QStringList{QStringLiteral("&P0")});
    EXPECT_EQ(val, QStringList{QStringLiteral("O'Brien")});
    // characters outside the code page are not kept (the value is stored in the code page)
    ASSERT_TRUE(insertParam(QStringLiteral("#GREEK"), QStringLiteral("\u03a9x")));
    ASSERT_TRUE(
        tmDBLogReadParamQuery(stores, queryLogParamAmb(), queryLogParamTip(), QStringLiteral("#GREEK"), cod, val));
    EXPECT_EQ(val, QStringList{QStringLiteral("?x")});
}

TEST_F(QueryLogTest, InsertReportsFailure)
{
    const QString tms = tmGetTimeStamp();
    EXPECT_TRUE(insertParam(QStringLiteral("#A"), QStringLiteral("1"), tms));
    EXPECT_FALSE(insertParam(QStringLiteral("#B"), QStringLiteral("2"), tms)); // same key
    EXPECT_EQ(paramRows().value(QStringLiteral("#A")).second, QStringLiteral("1"));
}

TEST_F(QueryLogTest, OutsideTextNeverChangesTheStatements)
{
    ASSERT_TRUE(insertParam(QStringLiteral("#A"), QStringLiteral("x")));
    ASSERT_TRUE(insertParam(QStringLiteral("#B"), QStringLiteral("y")));
    const QString evil = QStringLiteral("' OR '1'='1");
    QStringList cod, val;
    EXPECT_FALSE(tmDBLogReadParamQuery(stores, evil, queryLogParamTip(), QString(), cod, val));
    EXPECT_FALSE(tmDBLogReadParamQuery(stores, queryLogParamAmb(), queryLogParamTip(), evil, cod, val));
    EXPECT_TRUE(cod.isEmpty());
    EXPECT_TRUE(tmDBLogDeleteData(stores, QString(), QString(), QString(), evil, QString()));
    EXPECT_TRUE(tmDBLogDeleteData(stores, evil, queryLogParamTip(), QString(), QString(), QString()));
    EXPECT_EQ(rowCount(), 2);
}

TEST_F(QueryLogTest, DeleteUsesEveryNonEmptyArgument)
{
    ASSERT_TRUE(insertParam(QStringLiteral("#A"), QStringLiteral("it's")));
    ASSERT_TRUE(insertParam(QStringLiteral("#B"), QStringLiteral("it's")));
    ASSERT_TRUE(insertParam(QStringLiteral("#C"), QStringLiteral("z")));
    // by code and value (a value with a quote)
    EXPECT_TRUE(tmDBLogDeleteData(stores, QString(), queryLogParamTip(), queryLogParamAmb(), QStringLiteral("#A"),
                                  QStringLiteral("it's")));
    EXPECT_EQ(paramRows().keys(), (QStringList{QStringLiteral("#B"), QStringLiteral("#C")}));
    // by value only
    EXPECT_TRUE(tmDBLogDeleteData(stores, QString(), QString(), QString(), QString(), QStringLiteral("it's")));
    EXPECT_EQ(paramRows().keys(), QStringList{QStringLiteral("#C")});
    // by key
    const QString tms = paramRows().value(QStringLiteral("#C")).first;
    EXPECT_TRUE(tmDBLogDeleteData(stores, tms, QString(), QString(), QString(), QString()));
    EXPECT_EQ(rowCount(), 0);
}

TEST_F(QueryLogTest, LoadTurnsHashesBackIntoAmpersands)
{
    ASSERT_TRUE(insertParam(QStringLiteral("#CLIENTE"), QStringLiteral("ROSSI")));
    ASSERT_TRUE(insertParam(QStringLiteral("#A#B"), QStringLiteral("1")));
    // rows of other kinds are not parameters
    ASSERT_TRUE(tmDBLogInsertData(stores, tmGetTimeStamp(), QStringLiteral("Catalogo"), queryLogParamAmb(), QString(),
                                  QStringLiteral("#X"), QString(), QString(), 0, QString(), QString(),
                                  QStringLiteral("v")));
    QStringList cod, val, oldCod, oldVal;
    tmDBLogLoadGeneralParams(stores, cod, val, oldCod, oldVal);
    EXPECT_EQ(QSet<QString>(cod.begin(), cod.end()),
              (QSet<QString>{QStringLiteral("&CLIENTE"), QStringLiteral("&A&B")}));
    EXPECT_EQ(val.at(cod.indexOf(QStringLiteral("&CLIENTE"))), QStringLiteral("ROSSI"));
    EXPECT_EQ(oldCod, cod);
    EXPECT_EQ(oldVal, val);
}

TEST_F(QueryLogTest, SaveWritesOnlyWhatChanged)
{
    const QRegularExpression keyForm(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}-\\d{2}\\.\\d{2}\\.\\d{2}\\.000\\d{3}$"));
    // first save: everything is new; a one-character code is never remembered
    QStringList cod{QStringLiteral("&CLIENTE"), QStringLiteral(" &data "), QStringLiteral("?"), QStringLiteral(":X")};
    QStringList val{QStringLiteral("O'Brien"), QStringLiteral("01.02.2024"), QStringLiteral("1"), QStringLiteral("x")};
    EXPECT_EQ(tmDBLogSaveGeneralParams(stores, cod, val, {}, {}), 3);
    auto rows = paramRows();
    EXPECT_EQ(rows.keys(), (QStringList{QStringLiteral("#CLIENTE"), QStringLiteral("#DATA"), QStringLiteral(":X")}));
    for (const auto &r : rows)
        EXPECT_TRUE(keyForm.match(r.first).hasMatch()) << r.first.toStdString();

    // load, change one value: only that row is rewritten
    QStringList gCod, gVal, oCod, oVal;
    tmDBLogLoadGeneralParams(stores, gCod, gVal, oCod, oVal);
    const int at = gCod.indexOf(QStringLiteral("&DATA"));
    ASSERT_GE(at, 0);
    gVal[at] = QStringLiteral("31.12.2024");
    EXPECT_EQ(tmDBLogSaveGeneralParams(stores, gCod, gVal, oCod, oVal), 1);
    const auto after = paramRows();
    EXPECT_EQ(after.value(QStringLiteral("#DATA")).second, QStringLiteral("31.12.2024"));
    EXPECT_NE(after.value(QStringLiteral("#DATA")).first, rows.value(QStringLiteral("#DATA")).first);
    EXPECT_EQ(after.value(QStringLiteral("#CLIENTE")), rows.value(QStringLiteral("#CLIENTE")));
    EXPECT_EQ(after.value(QStringLiteral(":X")), rows.value(QStringLiteral(":X")));

    // nothing changed: nothing written
    EXPECT_EQ(tmDBLogSaveGeneralParams(stores, gCod, gVal, gCod, gVal), 0);
    EXPECT_EQ(paramRows(), after);
}

TEST_F(QueryLogTest, SaveEdgeCases)
{
    ASSERT_TRUE(insertParam(QStringLiteral("#P"), QStringLiteral("old")));
    ASSERT_TRUE(insertParam(QStringLiteral("#CODE"), QStringLiteral("v1")));
    const QStringList oldCod{QStringLiteral("&P"), QStringLiteral("&CODE")};
    const QStringList oldVal{QStringLiteral("old"), QStringLiteral("v1")};

    // a remembered code that matches only ignoring case is left alone
    EXPECT_EQ(tmDBLogSaveGeneralParams(stores, {QStringLiteral("&P"), QStringLiteral("&code")},
                                       {QStringLiteral("old"), QStringLiteral("v2")}, oldCod, oldVal),
              0);
    EXPECT_EQ(paramRows().value(QStringLiteral("#CODE")).second, QStringLiteral("v1"));

    // lists of different lengths: nothing saved
    EXPECT_EQ(tmDBLogSaveGeneralParams(stores, {QStringLiteral("&NEW")}, {}, oldCod, oldVal), 0);
    EXPECT_EQ(tmDBLogSaveGeneralParams(stores, {QStringLiteral("&NEW")}, {QStringLiteral("1")}, oldCod,
                                       {QStringLiteral("old")}),
              0);
    EXPECT_EQ(rowCount(), 2);

    // a one-character key that changed: its old rows go, nothing new is stored
    insertParam(QStringLiteral("?"), QStringLiteral("a"));
    EXPECT_EQ(tmDBLogSaveGeneralParams(stores, {QStringLiteral("?")}, {QStringLiteral("b")}, {QStringLiteral("?")},
                                       {QStringLiteral("a")}),
              0);
    EXPECT_FALSE(paramRows().contains(QStringLiteral("?")));
}

// Copies of the program ending together save their remembered values at once: each value is
// written, every code keeps exactly one row, and the last writer's value is the one remembered.
TEST_F(QueryLogTest, ParallelSavesKeepOneRowPerCode)
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    std::vector<std::unique_ptr<QProcess>> copies;
    for (int i = 0; i < 6; ++i) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PKQ_QUERYLOG_HELPER"), tmp.path() + QStringLiteral("|valore") + QString::number(i));
        p->setProcessEnvironment(env);
        p->start(self, {});
        copies.push_back(std::move(p));
    }
    for (auto &p : copies) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    const auto rows = paramRows();
    EXPECT_EQ(rows.keys(), (QStringList{QStringLiteral("#ALTRO"), QStringLiteral("#COMUNE")}));
    EXPECT_EQ(rowCount(), 2);
    EXPECT_EQ(rows.value(QStringLiteral("#ALTRO")).second, rows.value(QStringLiteral("#COMUNE")).second);
    EXPECT_TRUE(rows.value(QStringLiteral("#COMUNE")).second.startsWith(QStringLiteral("valore")));
}

// A store left with a code twice by an earlier version keeps its newest value, and from then on a
// second row of the same code cannot be added; a row key already taken is taken again.
TEST_F(QueryLogTest, DuplicatesGoAndKeysAreRetried)
{
    ASSERT_TRUE(
        insertParam(QStringLiteral("#DUP"), QStringLiteral("vecchio"), QStringLiteral("2020-01-01-10.00.00.000000")));
    ASSERT_TRUE(
        insertParam(QStringLiteral("#DUP"), QStringLiteral("nuovo"), QStringLiteral("2021-01-01-10.00.00.000000")));
    EXPECT_EQ(tmDBLogSaveGeneralParams(stores, {QStringLiteral("&ALTRO")}, {QStringLiteral("1")}, {}, {}), 1);
    EXPECT_EQ(paramRows().value(QStringLiteral("#DUP")).second, QStringLiteral("nuovo"));
    EXPECT_EQ(rowCount(), 2);
    EXPECT_FALSE(insertParam(QStringLiteral("#DUP"), QStringLiteral("terzo")));

    // Every key of the next stretch of time already taken by other rows: the save takes later ones.
    // The stretch must still lie ahead of the clock when the save comes; on a machine too slow to
    // take half a second of keys in time, the keys go and a longer stretch is taken.
    for (int attempt = 0, stretchMs = 500;; ++attempt, stretchMs *= 4) {
        const QDateTime now = QDateTime::currentDateTime();
        stores.tmDbLogExec(QStringLiteral("BEGIN"));
        for (int ms = 0; ms < stretchMs; ++ms)
            ASSERT_TRUE(insertParam(QStringLiteral("#X%1").arg(ms), QStringLiteral("x"),
                                    now.addMSecs(ms).toString(QStringLiteral("yyyy-MM-dd-HH.mm.ss.zzz"))
                                        + QStringLiteral("000")));
        stores.tmDbLogExec(QStringLiteral("COMMIT"));
        if (now.msecsTo(QDateTime::currentDateTime()) < stretchMs - 100)
            break;
        ASSERT_LT(attempt, 2) << "the keys could not be taken ahead of the clock";
        stores.tmDbLogExec(QStringLiteral("DELETE FROM CRVN_LOC_QRYLOG WHERE VL_CAT_SQL LIKE '#X%'"));
    }
    EXPECT_EQ(tmDBLogSaveGeneralParams(stores, {QStringLiteral("&ALTRO")}, {QStringLiteral("2")},
                                       {QStringLiteral("&ALTRO")}, {QStringLiteral("1")}),
              1);
    EXPECT_EQ(paramRows().value(QStringLiteral("#ALTRO")).second, QStringLiteral("2"));
}
