/*
 * Loads the records of a file into a database table, or into an in-memory SQLite table when the
 * target is a result table. run() checks the settings, finds or creates the target's structure,
 * counts the records, and then lets Impl::load() pass them on one by one. A fast road converts
 * fields and gives them to a sink suited to the driver; the plain road builds one INSERT text for
 * each record. Both follow the same rule: field n of a record belongs to column n of the
 * structure, and a generated column's field is passed over. When a batch is refused, run() rolls
 * back to the last commit point, restores the counters of the snapshot and loads that interval
 * again on the plain road, whose error report names the failing statement.
 */
#include "import/importload.h"

#include "core/activitylog.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "export/typemapping.h"
#include "maintenance/valueliterals.h"
#include "sqltext/stmthelpers.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>

#include <libpq-fe.h>
#include <sqlite3.h>

namespace pkq {

// The mark may stand anywhere in the name and in any case, so "crvn_vtab3" counts as a result
// table as well. run() then leaves the user's database alone and fills the staging table instead.
bool tmImportTargetIsVirtual(const QString &qmTableName)
{
    return qmTableName.toUpper().contains(QLatin1String("CRVN_VTAB"));
}

// ---- target structure ----------------------------------------------------------------------

namespace {
// An empty owner gives the bare table name, which leaves the choice of schema to the session.
QString qualified(const QString &owner, const QString &table)
{
    return owner.isEmpty() ? table : owner + QLatin1Char('.') + table;
}

// Makes a SQL text literal with inner quotes doubled: O'Neil becomes 'O''Neil'. The catalogue
// queries below use it for table and owner names.
QString quoted(const QString &text) { return QLatin1Char('\'') + QString(text).replace(QLatin1String("'"), QLatin1String("''")) + QLatin1Char('\''); }

// The identity and generated columns as each database reports them, by upper-case name.
QSet<QString> generatedColumns(DbConnection &cnn, const QString &driver, const QString &owner, const QString &table)
{
    // Stays empty for a driver without a branch below; the caller then treats every column as one
    // the file fills.
    QSet<QString> out;
    QString sql;
    if (driver == QLatin1String("PG")) {
        // The comparison with the catalogue is exact, which is why the loader's constructor folds
        // PostgreSQL names to lower case first. A default that starts with nextval( is how a
        // serial column shows itself, so such a column counts as generated too.
        sql = QStringLiteral("SELECT column_name FROM information_schema.columns WHERE table_name = ")
              + quoted(table) + QStringLiteral(" AND (is_identity = 'YES' OR is_generated = 'ALWAYS' OR column_default LIKE 'nextval(%')")
              + (owner.isEmpty() ? QStringLiteral(" AND table_schema = current_schema()")
                                 : QStringLiteral(" AND table_schema = ") + quoted(owner));
    } else if (driver == QLatin1String("MYSQL")) {
        // Without an owner the search is held to the current database; otherwise a table of the
        // same name in another schema would add its own columns to the set.
        sql = QStringLiteral("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_NAME = ") + quoted(table)
              + QStringLiteral(" AND (EXTRA LIKE '%auto_increment%' OR EXTRA LIKE '%GENERATED%')")
              + (owner.isEmpty() ? QStringLiteral(" AND TABLE_SCHEMA = DATABASE()")
                                 : QStringLiteral(" AND TABLE_SCHEMA = ") + quoted(owner));
    } else if (driver == QLatin1String("SQLITE")) {
        // Generated columns are hidden 2 and 3; an INTEGER PRIMARY KEY AUTOINCREMENT is an identity.
        const QString schema = owner.isEmpty() ? QStringLiteral("main") : owner;
        // SQLite has no catalogue flag for AUTOINCREMENT, so the word is looked for in the CREATE
        // TABLE text kept in sqlite_master, and only for a first key column of type INTEGER.
        sql = QStringLiteral("SELECT x.name FROM pragma_table_xinfo(") + quoted(table) + QStringLiteral(", ")
              + quoted(schema) + QStringLiteral(") x WHERE x.hidden IN (2, 3) OR (x.pk = 1 AND upper(x.type) = 'INTEGER' AND "
                                                "(SELECT upper(sql) FROM ") + schema
              + QStringLiteral(".sqlite_master WHERE type = 'table' AND name = ") + quoted(table)
              + QStringLiteral(") LIKE '%AUTOINCREMENT%')");
    } else {
        return out;
    }
    // A failure here is absorbed, as the load can go on without this knowledge: the columns are
    // then simply written from the file like the others.
    try {
        DbQuery q(&cnn);
        q.open(sql);
        for (; !q.eof(); q.next())
            out.insert(q.field(0).asString().toUpper());
    } catch (const DbError &) {
        // A catalogue the session cannot read: no column counts as generated.
    }
    // The names are in upper case, and the lookup in tmReadImportStructure() uses upper-case names
    // as well; both sides must keep the same folding.
    return out;
}
} // namespace

// Returns the columns in table order, since their position decides which field of a record they
// take. An empty result means the table was not found, and run() relies on that to offer its
// creation. DB2 and Oracle are asked through their catalogues, the others through an empty SELECT.
TzptDataStructure tmReadImportStructure(DbConnection &qmConnection, const QString &qmDriverId,
                                        const QString &qmOpSystem, const QString &qmOwner, const QString &qmTable)
{
    TzptDataStructure out;
    if (qmDriverId == QLatin1String("DB2") || qmDriverId == QLatin1String("ORA")) {
        QString sql;
        if (qmDriverId == QLatin1String("DB2")) {
            sql = qmOpSystem == QLatin1String("ZOS")
                      ? QStringLiteral(" SELECT COLNO, NAME, COLTYPE, LENGTH, SCALE, NULLS, KEYSEQ, CASE WHEN "
                                       "GENERATED_ATTR = 'A' THEN 1 ELSE 0 END AS FLDINC ")
                      : QStringLiteral(" SELECT COLNO, NAME, COLTYPE, LENGTH, SCALE, NULLS, KEYSEQ, CASE WHEN GENERATED "
                                       "= 'A' THEN 1 ELSE 0 END AS FLDINC  ");
            // ORDER BY COLNO is essential: fields are matched to columns by position, so any other
            // order would put values in the wrong columns.
            sql += QStringLiteral("   FROM #SYSCOLUMNS ") + QStringLiteral("  WHERE TBNAME = ") + quoted(qmTable)
                   + QStringLiteral("    AND TBCREATOR = ") + quoted(qmOwner) + QStringLiteral(" ORDER BY COLNO ");
            sql = tmChangeTableName(qmDriverId, sql, qmOpSystem, true, QString());
        } else {
            sql = QStringLiteral(
                      " SELECT COLUMN_NAME AS NAME, COLUMN_ID AS COLNO, DATA_TYPE AS COLTYPE      , CASE WHEN "
                      "CHAR_LENGTH = 0 AND DATA_PRECISION > 0                THEN DATA_PRECISION             WHEN "
                      "CHAR_LENGTH > 0                THEN CHAR_LENGTH             ELSE DATA_LENGTH              END "
                      "AS LENGTH       , DATA_SCALE AS SCALE, NULLABLE AS NULLS, 0 AS KEYSEQ       , CASE WHEN "
                      "IDENTITY_COLUMN = 'YES' THEN 1 ELSE 0 END AS FLDINC    FROM SYS.ALL_TAB_COLUMNS   WHERE "
                      "TABLE_NAME = '")
                  + qmTable + QStringLiteral("'") + QStringLiteral("    AND OWNER = ") + quoted(qmOwner)
                  + QStringLiteral(" ORDER BY COLUMN_ID ");
        }
        // An unknown table raises no error on this road, it just yields no rows. A real failure of
        // the catalogue query is not caught here and reaches the caller.
        DbQuery q(&qmConnection);
        q.open(sql);
        for (; !q.eof(); q.next()) {
            ImportColumn c;
            c.name = q.fieldByName(QStringLiteral("NAME")).asString().trimmed().toUpper();
            c.typeText = q.fieldByName(QStringLiteral("COLTYPE")).asString().trimmed();
            c.nulls = q.fieldByName(QStringLiteral("NULLS")).asString().trimmed();
            c.length = int(q.fieldByName(QStringLiteral("LENGTH")).asLargeInt());
            c.scale = int(q.fieldByName(QStringLiteral("SCALE")).asLargeInt());
            c.generated = q.fieldByName(QStringLiteral("FLDINC")).asLargeInt() == 1;
            // The type lookup works on a copy, so length keeps the catalogue's figure while
            // displayLength takes whatever the lookup leaves in the copy.
            int len = c.length;
            c.fieldType = tmGetDataTypeFromDB2(c.typeText, len);
            c.displayLength = len;
            out << c;
        }
        return out;
    }
    // WHERE 1 = 0 fetches no rows but still makes the driver describe the columns, which is all
    // that is needed.
    DbQuery q(&qmConnection);
    try {
        q.open(QStringLiteral("SELECT * FROM ") + qualified(qmOwner, qmTable) + QStringLiteral(" WHERE 1 = 0"));
    } catch (const DbError &) {
        // Any error of the probe is read as a missing table, including one caused by a lack of
        // rights.
        return out; // the table does not exist
    }
    // Asked once for the whole table, before the loop, instead of once for each column.
    const QSet<QString> generated = generatedColumns(qmConnection, qmDriverId, qmOwner, qmTable);
    for (const DbFieldDef &f : q.fieldDefs()) {
        ImportColumn c;
        c.name = f.name.toUpper();
        c.typeText = f.nativeTypeName.isEmpty() ? fieldTypeName(f.dataType) : f.nativeTypeName;
        // Numeric columns report a precision and texts a size; the precision wins when it is not
        // zero. For SQLite texts this length is also where tmImportFieldValue() cuts.
        c.length = f.precision ? f.precision : f.size;
        c.displayLength = c.length;
        c.scale = f.scale;
        c.fieldType = f.dataType;
        c.generated = generated.contains(c.name);
        out << c;
    }
    q.close();
    return out;
}

// Puts the column lines one below the other: with the lines "A INTEGER" and "B INTEGER" the text
// reads CREATE TABLE T ( A INTEGER , B INTEGER ), each column on its own line. The lines are taken
// as they come, without any check.
QString tmImportCreateStatement(const QString &qmTarget, const QStringList &qmLines)
{
    QString sql = QStringLiteral("CREATE TABLE ") + qmTarget + QStringLiteral(" ( ");
    // With no derived layout a single text column is proposed. The nnnn stands where a length
    // belongs, so this text has to be completed in the commit box before a database can take it.
    const QStringList lines = qmLines.isEmpty() ? QStringList{QStringLiteral("TXT_REC CHAR (nnnn)")} : qmLines;
    for (qsizetype i = 0; i < lines.size(); ++i)
        sql += (i == 0 ? QStringLiteral("\r\n   ") : QStringLiteral("\r\n , ")) + lines.at(i);
    return sql + QStringLiteral("\r\n") + QStringLiteral(" )");
}

namespace {
// Four digits with leading zeros: position 7 gives &FLD0007. The fixed width keeps one token from
// being the beginning of another up to position 9999; without it, replacing &FLD1 would also hit
// &FLD10.
QString fieldToken(int position) { return QStringLiteral("&FLD") + QStringLiteral("%1").arg(position, 4, 10, QLatin1Char('0')); }
const QString kColumnsToken = QStringLiteral("zptGlobalStatementUpdateSQL");
} // namespace

// Builds the INSERT once for the whole load, with a token in place of each value;
// recordStatement() fills the tokens in for each record. For the columns ID (generated), NAME and
// CITY it lists NAME and CITY and holds the tokens &FLD0002 and &FLD0003.
QString tmImportInsertTemplate(const TzptDataStructure &qmStructure, const QString &qmOwner, const QString &qmTable)
{
    QString sql = qmOwner.isEmpty()
                      ? QStringLiteral("INSERT INTO ") + qmTable + QLatin1Char(' ') + kColumnsToken + QStringLiteral(" VALUES (")
                      : QStringLiteral("INSERT INTO ") + qmOwner + QLatin1Char('.') + qmTable + QLatin1Char(' ')
                            + kColumnsToken + QStringLiteral("  VALUES (");
    // first is kept apart from the index because a generated first column is skipped, and the next
    // one must still come without a comma.
    bool first = true, anyGenerated = false;
    QStringList names;
    for (qsizetype i = 0; i < qmStructure.size(); ++i) {
        const ImportColumn &c = qmStructure.at(i);
        if (c.generated) {
            anyGenerated = true;
            continue;
        }
        // The token carries the position in the full structure, generated columns included, so
        // that it keeps agreeing with the index used in recordStatement().
        sql += QStringLiteral("\r\n") + (first ? QStringLiteral(" ") : QStringLiteral(",")) + QLatin1Char(' ')
               + fieldToken(int(i) + 1) + QLatin1Char(' ');
        first = false;
        names << tmSetFieldName(c.name);
    }
    sql += QLatin1Char(')');
    // The column list is written only when a column was left out. Otherwise the values match the
    // table's own order and the placeholder simply disappears.
    const QString columns = anyGenerated ? QStringLiteral("\r\n") + QStringLiteral("( ")
                                               + names.join(QStringLiteral("\r\n") + QLatin1Char(',') + QLatin1Char(' '))
                                               + QStringLiteral(" )")
                                         : QString();
    sql.replace(kColumnsToken, columns, Qt::CaseInsensitive);
    return sql;
}

// ---- values ----------------------------------------------------------------------------------

namespace {
bool isFloatOrDecimal(FieldType t) { return isFloatType(t) || isDecimalType(t); }

// A number as SQL takes it: sign, digits with one decimal point, an exponent. For text and for
// its UTF-8 bytes alike.
template <typename Text>
bool isNumberLiteral(const Text &t)
{
    // Accepts "-12.5", ".5" and "1e5"; refuses an empty text, "12." (no digit after the point),
    // "1e" (no exponent digits) and "1.2.3". Blanks are refused as well, so callers must trim
    // first.
    qsizetype i = 0;
    const qsizetype n = t.size();
    if (i < n && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    qsizetype digits = 0, digitsAfterPoint = 0;
    bool point = false;
    for (; i < n; ++i) {
        const QChar c = t[i];
        if (c >= u'0' && c <= u'9') {
            ++digits;
            if (point)
                ++digitsAfterPoint;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            // The first character that is neither a digit nor the first point ends the mantissa.
            // Whatever it is, either the exponent part below takes it or the final comparison with
            // n fails.
            break;
        }
    }
    if (digits == 0 || (point && digitsAfterPoint == 0))
        return false;
    if (i < n && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        if (i < n && (t[i] == u'+' || t[i] == u'-'))
            ++i;
        const qsizetype from = i;
        while (i < n && t[i] >= u'0' && t[i] <= u'9')
            ++i;
        if (i == from)
            return false;
    }
    // The whole text must have been used up, which is what keeps "12abc" or "1;2" from passing as
    // a number.
    return i == n;
}

// A text that begins like yyyy-mm-dd.
bool startsWithIsoDate(QStringView t)
{
    // Only the shape is tested, not the calendar: "2024-99-99" passes and is left for the database
    // to refuse. What follows the tenth character does not matter here.
    if (t.size() < 10)
        return false;
    for (int i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? t[i] != u'-' : !(t[i] >= u'0' && t[i] <= u'9'))
            return false;
    }
    return true;
}

// Only a text that may be one of the keywords CURRENT TIMESTAMP, CURRENT DATE, NULL, TRUE and
// FALSE is looked up: without its blanks it has 4, 5, 11 or 16 letters, the first one of theirs.
bool mayBeKeyword(const QString &t)
{
    // A cheap filter that runs for each rendered field; tmCheckSpecialKey() has the last word.
    // FieldRoad::text() repeats these lengths and first letters on UTF-8 bytes, so a new keyword
    // has to be added in both places.
    qsizetype letters = 0;
    QChar first;
    for (const QChar c : t) {
        if (c == u' ')
            continue;
        if (letters == 0)
            first = c.toUpper();
        // Leaves at the seventeenth letter, so a long text is not read to its end.
        if (++letters > 16)
            return false;
    }
    if (letters != 4 && letters != 5 && letters != 11 && letters != 16)
        return false;
    return first == u'C' || first == u'N' || first == u'T' || first == u'F';
}

// The literal's value as a parameter: a quoted text without its quotes, a number as its text.
// False for what is not a plain literal (a function call, a concatenation).
bool literalValue(const QString &lit, QVariant &out)
{
    // Takes the quotes off again: 'O''Neil' gives O'Neil. For 'a'||'b' the inner part is a'||'b,
    // whose first quote is followed by a bar and not by a second quote, so the text is recognised
    // as an expression and refused.
    if (lit.size() >= 2 && lit.startsWith(QLatin1Char('\'')) && lit.endsWith(QLatin1Char('\''))) {
        QString inner = lit.mid(1, lit.size() - 2);
        // A quote inside must be doubled, or the literal is more than one piece.
        for (qsizetype i = 0; i < inner.size(); ++i)
            if (inner.at(i) == QLatin1Char('\'')) {
                // Steps over the second quote of a pair; without the step it would be examined as
                // the start of a new pair.
                if (i + 1 < inner.size() && inner.at(i + 1) == QLatin1Char('\''))
                    ++i;
                else
                    return false;
            }
        if (inner.contains(QLatin1Char('\'')))
            inner.replace(QLatin1String("''"), QLatin1String("'"));
        out = inner;
        return true;
    }
    if (isNumberLiteral(QStringView(lit))) {
        out = lit;
        return true;
    }
    return false;
}

} // namespace

// Turns one field into both forms a road may need: sql, the text for a statement, and bound, the
// value for a parameter. bindable tells whether the second can replace the first. The steps are
// ordered: keywords, the SQLite cut, missing values and large objects are settled before any
// literal is made.
ImportValue tmImportFieldValue(const QString &qmField, int qmIndex, const ImportColumn &qmColumn,
                               const QString &qmDriverId, const QString &qmOpSystem, bool qmStatementText)
{
    ImportValue v;
    const FieldType ft = qmColumn.fieldType;
    QString text = qmField.trimmed();
    // The keyword test comes before the column's type is looked at, so the word NULL in a text
    // column stores a Null, not four letters.
    if (mayBeKeyword(qmField) && tmCheckSpecialKey(qmField)) {
        const QString key = text.toUpper().remove(QLatin1Char(' '));
        if (key == QLatin1String("NULL")) {
            v.kind = ImportValue::Kind::Null;
            v.sql = text;
            v.bound = QVariant();
            return v;
        }
        v.kind = ImportValue::Kind::Keyword;
        v.sql = text;
        // CURRENT DATE and the like must be evaluated by the database. Sent as a parameter they
        // would arrive as mere text, so the record has to run as a statement of its own.
        v.bindable = false;
        return v;
    }
    // SQLite does not enforce the length of a VARCHAR, so the cut is made here: with length 5,
    // "ABCDEFG" becomes "ABCDE". Control characters go first, so that they do not use up room in
    // the cut text.
    if (qmDriverId == QLatin1String("SQLITE") && (isStringType(ft)) && qmColumn.length > 0
        && text.size() > qmColumn.length)
        text = tmCleanControlChars(text).left(qmColumn.length);
    // A value missing from a column that is not text has no literal of its own: it is a Null.
    if (text.isEmpty() && !isStringType(ft) && !isMemoType(ft) && valueKindOf(ft) != ValueKind::Blob) {
        v.kind = ImportValue::Kind::Null;
        v.sql = QStringLiteral("NULL");
        return v;
    }
    QString value = tmSetValCmp(qmDriverId, text, QStringLiteral("''"), ft, true, false);
    // A large object has no literal. Its place is kept by a named marker, :BLOBFIELD3 for index 2,
    // and executePlain() supplies the content.
    if (value == QLatin1String(":BLOBFIELD")) {
        v.kind = ImportValue::Kind::LobParameter;
        v.sql = value + QString::number(qmIndex + 1);
        v.bindable = false;
        return v;
    }
    if (isStringType(ft))
        value = tmCleanControlChars(value);
    // A decimal comma and date slashes are rewritten before the conversion below: 12,5 becomes
    // 12.5 and 31/12/2024 becomes 31.12.2024.
    if (qmDriverId == QLatin1String("DB2") || qmDriverId == QLatin1String("SQLITE")) {
        if (isFloatOrDecimal(ft))
            value.replace(QLatin1Char(','), QLatin1Char('.'));
        if (ft == FieldType::ftDate)
            value.replace(QLatin1Char('/'), QLatin1Char('.'));
    }
    // A date already written the ISO way needs no conversion from the dd.mm.yyyy form.
    if (!(isDateTimeType(ft) && startsWithIsoDate(text)))
        value = tmExecConvertStringToData(value, text, qmDriverId, ft, true);
    // A number column takes the file's text unquoted only when it is a number: anything else goes
    // as a quoted text, for the database to refuse or convert, so that no text of the file is ever
    // read as SQL.
    if (isLiteralNumericType(ft) && !isNumberLiteral(QStringView(value)))
        value = QLatin1Char('\'') + QString(text).replace(QLatin1String("'"), QLatin1String("''")) + QLatin1Char('\'');
    // The bound value is taken before the backslashes are doubled for MySQL. A parameter is not
    // parsed for escapes, so taking it afterwards would store each backslash twice.
    v.bindable = literalValue(value, v.bound);
    // MySQL reads a backslash inside a literal as an escape: doubled, the text stays as it is and
    // cannot close the literal early.
    if (qmDriverId == QLatin1String("MYSQL") && value.startsWith(QLatin1Char('\'')))
        value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    // Long literals are cut into pieces and line breaks written as character functions where the
    // dialect has them; SQLite and MySQL take a literal of any length with its line breaks as it
    // is, and know neither CHR nor "||" as concatenation.
    if (!qmStatementText)
        v.sql = value;
    else
        v.sql = (qmDriverId == QLatin1String("SQLITE") || qmDriverId == QLatin1String("MYSQL"))
                    ? value
                    : tmPackageString(value, qmDriverId, qmOpSystem, 70);
    return v;
}

// ---- the loader ------------------------------------------------------------------------------

namespace {

// A failure of the fast road: the interval is loaded again record by record, which finds the
// failing record and reports it as the plain road does.
struct FastRoadFailed {};

// One value of a row on the fast road: UTF-8 text, or a Null.
struct Cell {
    // Borrowed bytes without a closing zero. They belong to the reader's record, to the caller's
    // UTF-8 copies or to the arena in load(), and have to stay put until addCells() returns.
    const char *data = nullptr;
    qsizetype size = 0;
    // This flag alone marks a Null. An empty text has size 0 with null false, and the two are
    // stored differently.
    bool null = true;
};

// Where the fast road puts the rows of one commit interval.
class BulkSink {
public:
    // Sinks are deleted through a pointer to this base, and their destructors release a statement
    // or end an open COPY, so the destructor has to be virtual.
    virtual ~BulkSink() = default;
    // Takes one value for each column that is not generated, in table order. A sink may hold the
    // row back until flush(), so a bad row can be reported much later than it was added; the
    // signal is FastRoadFailed, without saying which row it was.
    virtual void add(const QVector<QVariant> &values) = 0;
    // The sinks that take UTF-8 as it is read (SQLite, PostgreSQL COPY) take a row of cells.
    virtual bool takesCells() const { return false; }
    // Callers must ask takesCells() first: reaching this body is undefined behaviour, not an error
    // that can be caught.
    virtual void addCells(const Cell *, int) { Q_UNREACHABLE(); }
    // Sends what is pending; returns the rows it stored since the last call.
    virtual void flush() = 0;
};

// SQLite: one prepared statement, stepped for each record inside the transaction.
class SqliteSink : public BulkSink {
public:
    SqliteSink(DbConnection &cnn, const QString &sql)
    {
        // The driver hands out its native handle inside a QVariant. The type name is compared
        // before the cast, since reading another driver's handle as a sqlite3 pointer would crash;
        // a mismatch just sends the load to the plain road.
        const QVariant h = cnn.database().driver() ? cnn.database().driver()->handle() : QVariant();
        if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
            throw FastRoadFailed{};
        // The database handle stays the property of the connection; this class owns only the
        // statement it prepares.
        m_db = *static_cast<sqlite3 *const *>(h.constData());
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_stmt, nullptr) != SQLITE_OK)
            throw FastRoadFailed{};
    }
    // Finalizing is also what frees the statement when load() is left by an exception, before
    // run() rolls back.
    ~SqliteSink() override { sqlite3_finalize(m_stmt); }
    void add(const QVector<QVariant> &values) override
    {
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &v = values.at(i);
            if (v.isNull()) {
                sqlite3_bind_null(m_stmt, i + 1);
            } else {
                const QByteArray b = v.toString().toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes at once, needed because b dies at
                // the end of this block, before the step. Numbers are bound as text too, and the
                // column's affinity converts them.
                sqlite3_bind_text(m_stmt, i + 1, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            }
        }
        step();
    }
    bool takesCells() const override { return true; }
    // The texts stay where they are until the step: bound without a copy.
    void addCells(const Cell *cells, int n) override
    {
        // Each parameter is bound again for each row, Nulls included: a reset keeps the old
        // bindings, so a skipped one would repeat the value of the row before.
        for (int i = 0; i < n; ++i) {
            if (cells[i].null)
                sqlite3_bind_null(m_stmt, i + 1);
            else // an empty text is bound from "", never from a null pointer (which binds a Null)
                sqlite3_bind_text(m_stmt, i + 1, cells[i].size ? cells[i].data : "", int(cells[i].size), SQLITE_STATIC);
        }
        step();
    }
    void flush() override {}

private:
    void step()
    {
        // The result is kept while the statement is reset, so that it is no longer active when a
        // failure leads to a rollback. A finished INSERT answers SQLITE_DONE; anything else is a
        // refusal.
        const int rc = sqlite3_step(m_stmt);
        sqlite3_reset(m_stmt);
        if (rc != SQLITE_DONE)
            throw FastRoadFailed{};
    }
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
};

// PostgreSQL: COPY ... FROM STDIN in text form, one stream per stretch of bindable records.
class PgCopySink : public BulkSink {
public:
    // The COPY text is only stored here; the stream opens with the first row. The statement must
    // use COPY's default text form, as the separators, escapes and Null marks below are written
    // for it.
    PgCopySink(DbConnection &cnn, const QString &copySql) : m_sql(copySql.toUtf8())
    {
        const QVariant h = cnn.database().driver() ? cnn.database().driver()->handle() : QVariant();
        // The handle's type may be reported under either the typedef or the struct name, so both
        // are accepted.
        if (!h.isValid() || (qstrcmp(h.typeName(), "PGconn*") != 0 && qstrcmp(h.typeName(), "pg_conn*") != 0))
            throw FastRoadFailed{};
        m_pg = *static_cast<PGconn *const *>(h.constData());
    }
    ~PgCopySink() override
    {
        // Reached with an open stream after a stop or a failure. The COPY is ended with an error
        // message, which makes the server drop its rows, and the results are read to the end;
        // until then the connection would refuse the rollback that follows in run().
        if (m_open) {
            PQputCopyEnd(m_pg, "cancelled");
            while (PGresult *r = PQgetResult(m_pg))
                PQclear(r);
        }
    }
    void add(const QVector<QVariant> &values) override
    {
        if (!m_open)
            begin();
        for (int i = 0; i < values.size(); ++i) {
            if (i)
                m_buffer += '\t';
            const QVariant &v = values.at(i);
            if (v.isNull()) {
                // An unescaped \N means Null. A field that really holds those two characters goes
                // through appendEscaped() and arrives as \\N, so the two cannot be confused.
                m_buffer += "\\N";
                continue;
            }
            appendEscaped(v.toString().toUtf8());
        }
        endRow();
    }
    bool takesCells() const override { return true; }
    void addCells(const Cell *cells, int n) override
    {
        // flush() closes the stream at each commit and before each unbindable record, so the next
        // row has to open a new one.
        if (!m_open)
            begin();
        for (int i = 0; i < n; ++i) {
            if (i)
                m_buffer += '\t';
            if (cells[i].null)
                m_buffer += "\\N";
            else
                appendEscaped(QByteArrayView(cells[i].data, cells[i].size));
        }
        endRow();
    }
    void flush() override
    {
        // With no stream open there is nothing to end, as when two unbindable records follow each
        // other.
        if (!m_open)
            return;
        send();
        // Cleared before the end is sent, so that the destructor does not end the same COPY a
        // second time. If send() throws just above, the flag is still set and the destructor does
        // the closing.
        m_open = false;
        bool ok = PQputCopyEnd(m_pg, nullptr) == 1;
        // The server's verdict on the rows, a duplicate key for instance, arrives only here.
        // Reading until there are no more results also frees the connection for the next command.
        while (PGresult *r = PQgetResult(m_pg)) {
            if (PQresultStatus(r) != PGRES_COMMAND_OK)
                ok = false;
            PQclear(r);
        }
        if (!ok)
            throw FastRoadFailed{};
    }

private:
    // Plain runs are copied whole; only the four characters COPY reads as escapes are written
    // escaped.
    void appendEscaped(QByteArrayView b)
    {
        // from marks the first byte not yet copied. For a, tab, b: the tab at k = 1 copies "a",
        // adds the escape \t and moves from to 2; the append after the loop adds "b".
        qsizetype from = 0;
        for (qsizetype k = 0; k < b.size(); ++k) {
            const char c = b[k];
            // The backslash (0x5C) is the highest of the four characters, so this one comparison
            // passes over lower-case letters and all bytes of non-ASCII characters. The cast to
            // uchar matters: with a signed char those bytes would be negative and slip below the
            // limit.
            if (uchar(c) > '\\')
                continue;
            const char *esc = c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
            if (!esc)
                continue;
            m_buffer.append(b.data() + from, k - from);
            m_buffer += esc;
            from = k + 1;
        }
        m_buffer.append(b.data() + from, b.size() - from);
    }
    void endRow()
    {
        m_buffer += '\n';
        // Sends in blocks of about 256 KB: far fewer calls than one for each row, while memory
        // stays bounded on a long interval.
        if (m_buffer.size() >= 256 * 1024)
            send();
    }
    void begin()
    {
        // The server answers a COPY ... FROM STDIN with PGRES_COPY_IN when it is ready for data.
        // Other answers, such as an unknown column or a missing right, leave the stream unopened.
        PGresult *r = PQexec(m_pg, m_sql.constData());
        const bool ok = PQresultStatus(r) == PGRES_COPY_IN;
        PQclear(r);
        if (!ok)
            throw FastRoadFailed{};
        m_open = true;
    }
    void send()
    {
        // Emptied only after the data was accepted. A success here says nothing about the rows
        // themselves, which are judged in flush().
        if (!m_buffer.isEmpty() && PQputCopyData(m_pg, m_buffer.constData(), int(m_buffer.size())) != 1)
            throw FastRoadFailed{};
        m_buffer.clear();
    }
    PGconn *m_pg = nullptr;
    QByteArray m_sql, m_buffer;
    bool m_open = false;
};

// The other drivers: rows bound to a prepared INSERT, several rows a statement where the driver
// takes a list of rows after VALUES.
class PreparedSink : public BulkSink {
public:
    // A count below one is raised to one, so that add() always reaches its limit and
    // statementFor() never builds an INSERT without rows.
    PreparedSink(DbConnection &cnn, const QString &head, int columns, int rowsPerStatement)
        : m_cnn(cnn), m_head(head), m_columns(columns), m_rows(qMax(1, rowsPerStatement))
    {
    }
    void add(const QVector<QVariant> &values) override
    {
        m_pending << values;
        if (m_pending.size() >= m_rows)
            send();
    }
    void flush() override { send(); }

private:
    QString statementFor(int rows) const
    {
        // Appends one group of marks for each row: two columns and three rows give (?, ?), (?, ?),
        // (?, ?) after the head, which already ends with VALUES.
        QString row = QStringLiteral("(");
        for (int c = 0; c < m_columns; ++c)
            row += c ? QStringLiteral(", ?") : QStringLiteral("?");
        row += QLatin1Char(')');
        QString sql = m_head;
        for (int r = 0; r < rows; ++r)
            sql += (r ? QStringLiteral(", ") : QString()) + row;
        return sql;
    }
    void send()
    {
        if (m_pending.isEmpty())
            return;
        const int rows = int(m_pending.size());
        DbQuery *q;
        // Full batches share one statement that is prepared once; a shorter rest gets its own,
        // prepared each time. With 50 rows a statement and a commit every 120 records, two batches
        // of 50 use m_full and the flush sends the last 20 through m_rest.
        if (rows == m_rows) {
            if (!m_full) {
                m_full = std::make_unique<DbQuery>(&m_cnn);
                m_full->setSQL(statementFor(rows));
                m_full->prepare();
            }
            q = m_full.get();
        } else {
            m_rest = std::make_unique<DbQuery>(&m_cnn);
            m_rest->setSQL(statementFor(rows));
            m_rest->prepare();
            q = m_rest.get();
        }
        // Parameters are numbered straight through the batch: with three columns, the first value
        // of the second row is parameter 3.
        int p = 0;
        for (const QVector<QVariant> &r : m_pending)
            for (const QVariant &v : r)
                q->setParam(p++, v.isNull() ? QVariant() : v);
        // The rows can go before the statement has run, because after a failure they are read from
        // the file again, not from this list.
        m_pending.clear();
        try {
            q->execute();
        } catch (const DbError &) {
            throw FastRoadFailed{};
        }
    }
    DbConnection &m_cnn;
    QString m_head;
    int m_columns, m_rows;
    QList<QVector<QVariant>> m_pending;
    std::unique_ptr<DbQuery> m_full, m_rest;
};

// How the fast road turns the fields of one column into the text it sends, decided once for the
// column. A field of a plain shape goes through as its bytes: a text that the rendering of
// tmImportFieldValue would give back unchanged (nothing to trim, no keyword, no "&", not cut),
// a number (a comma made a point), an ISO date or timestamp. Any other field takes that
// rendering whole, so the value sent is always the one the record's statement holds.
class FieldRoad {
public:
    // Null stores a Null; Text sends the bytes in out; Rendered means nothing was decided and the
    // caller must use tmImportFieldValue().
    enum class Result { Null, Text, Rendered };

    FieldRoad(const ImportColumn &column, const QString &driverId)
    {
        // A column that matches none of the branches keeps Shape::Other, so a type added later is
        // rendered until someone gives it a shape of its own.
        const FieldType ft = column.fieldType;
        // DB2 and Oracle dress dates, empty texts and numbers their own way: always rendered.
        if (driverId == QLatin1String("DB2") || driverId == QLatin1String("ORA"))
            return;
        if (isStringType(ft)) {
            m_shape = Shape::Text;
            // Set only where tmImportFieldValue() cuts texts too; both must keep the same
            // condition, or the two roads would store different values.
            if (driverId == QLatin1String("SQLITE") && column.length > 0)
                m_limit = column.length;
        } else if (isLiteralNumericType(ft) && !isBlobType(ft) && valueKindOf(ft) == ValueKind::Char) {
            m_shape = Shape::Number;
        } else if (ft == FieldType::ftDate || ft == FieldType::ftDateTime || ft == FieldType::ftTimeStamp) {
            m_shape = Shape::IsoDate;
        }
    }

    // Text: `out` holds the bytes to send (into `field`, or appended to `arena` at `arenaFrom`).
    Result convert(QByteArrayView field, QByteArray &arena, qsizetype &arenaFrom, QByteArrayView &out) const
    {
        switch (m_shape) {
        case Shape::Text: return text(field, out);
        case Shape::Number: return number(field, arena, arenaFrom, out);
        case Shape::IsoDate: return isoDate(field, out);
        case Shape::Other: break;
        }
        return Result::Rendered;
    }

private:
    enum class Shape { Text, Number, IsoDate, Other };

    // Decides without building a QString whether the field can go as it is. Each doubt ends in
    // Rendered, which costs time but not correctness, so the tests may be too strict but never too
    // loose.
    Result text(QByteArrayView f, QByteArrayView &out) const
    {
        out = f;
        const qsizetype n = f.size();
        if (n == 0)
            return Result::Text; // an empty text stays an empty text
        const uchar first = uchar(f[0]);
        // A blank or a letter beyond ASCII at the start may be trimmed: rendered.
        if (first <= ' ' || first >= 0x80 || !lastIsKept(f))
            return Result::Rendered;
        // UTF-16 length without blanks, as the keyword test and the SQLite cut count.
        qsizetype units = 0, blanks = 0;
        // Counts what QString would count: one unit for an ASCII byte or a lead byte below 0xF0,
        // two for a lead byte from 0xF0 (a surrogate pair), none for continuation bytes. "Né" has
        // three bytes and two units.
        for (qsizetype k = 0; k < n; ++k) {
            const uchar c = uchar(f[k]);
            if (c < 0x80) {
                // Tabs and other control characters may be altered by the cleaning in the
                // rendering, so such a field cannot go through as raw bytes; line breaks may.
                if (c == '&' || (c < ' ' && c != '\r' && c != '\n'))
                    return Result::Rendered;
                blanks += c == ' ';
                ++units;
            } else if (c >= 0xC0) {
                units += c >= 0xF0 ? 2 : 1;
            }
        }
        const qsizetype letters = units - blanks;
        // Clearing bit 0x20 folds an ASCII letter to upper case, enough here as bytes from 0x80 on
        // have been turned away above. "Nuts" has four letters and begins with N, so it is
        // rendered; being no keyword, it still ends up as text.
        const char upper = char(first & ~0x20);
        if ((letters == 4 || letters == 5 || letters == 11 || letters == 16)
            && (upper == 'C' || upper == 'N' || upper == 'T' || upper == 'F'))
            return Result::Rendered; // may be a keyword
        if (m_limit > 0 && units > m_limit)
            return Result::Rendered; // cut to the column's length
        return Result::Text;
    }

    // The last character is neither a control character nor a blank of any kind.
    static bool lastIsKept(QByteArrayView f)
    {
        // Needs a field that is not empty; text() has returned before the call in that case.
        qsizetype k = f.size() - 1;
        const uchar last = uchar(f[k]);
        if (last < 0x80)
            return last > ' ';
        // Walks back over the continuation bytes (10xxxxxx) to where the last character begins, so
        // that only this one has to be decoded.
        while (k > 0 && (uchar(f[k]) & 0xC0) == 0x80)
            --k;
        // Catches blanks beyond ASCII: a no-break space (C2 A0) at the end counts as a space for
        // QString::trimmed(), so the field would change in the rendering.
        const QString ch = tmUtf8Text(f.sliced(k));
        return !ch.isEmpty() && !ch.back().isSpace() && ch.back().unicode() > ' ';
    }

    static Result number(QByteArrayView f, QByteArray &arena, qsizetype &arenaFrom, QByteArrayView &out)
    {
        // Agrees with tmImportFieldValue(), where an empty field in a number column becomes a Null
        // as well.
        if (f.isEmpty())
            return Result::Null; // a number column has no empty value
        bool comma = false;
        for (const char c : f) {
            if (c == ',')
                comma = true;
            else if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
                return Result::Rendered;
        }
        out = f;
        // The field's bytes cannot be changed in place, so a copy with points goes into the arena:
        // "1,5" becomes "1.5". With "1.234,5" the copy is "1.234.5", which fails the number test
        // and leaves the field to the rendering.
        if (comma) {
            arenaFrom = arena.size();
            arena.append(f.data(), f.size());
            for (qsizetype k = arenaFrom; k < arena.size(); ++k)
                if (arena.at(k) == ',')
                    arena[k] = '.';
            // This address holds only until the arena grows again for a later column, which is why
            // arenaFrom is handed back and fillCells() works the address out anew.
            out = QByteArrayView(arena.constData() + arenaFrom, f.size());
        }
        return isNumberLiteral(out) ? Result::Text : Result::Rendered;
    }

    // A date or timestamp written the ISO way (yyyy-mm-dd, then time digits, ":", "." and
    // blanks) is sent as it is written; a date in the file's own forms is converted by the
    // rendering.
    static Result isoDate(QByteArrayView f, QByteArrayView &out)
    {
        if (f.isEmpty())
            return Result::Null; // an empty date is a Null
        if (f.size() < 10 || uchar(f.back()) <= ' ')
            return Result::Rendered;
        for (qsizetype k = 0; k < f.size(); ++k) {
            const char c = f[k];
            const bool digit = c >= '0' && c <= '9';
            // The first ten characters must be yyyy-mm-dd; after them digits, ":", ".", "-" and
            // blanks may follow. "2024-01-31 10:20:30.5" passes, "31.12.2024" fails at its third
            // character, and a "T" between date and time fails at the eleventh.
            if (k < 10 ? (k == 4 || k == 7 ? c != '-' : !digit) : !(digit || c == ':' || c == '.' || c == ' ' || c == '-'))
                return Result::Rendered;
        }
        out = f;
        return Result::Text;
    }

    Shape m_shape = Shape::Other;
    // Zero means no limit; otherwise the longest text, in UTF-16 units, that goes through uncut.
    qsizetype m_limit = 0;
};

QString percentText(qint64 pos, qint64 max) { return QString::number(tmProgressPercent(pos, max)); }

} // namespace

// Folds the names as the database does with unquoted ones: lower case for PostgreSQL, upper case
// for the rest, and unchanged for MySQL, where case can matter. The settings are a copy of the
// loader's own, so the caller's text stays as it was.
TzptImportLoader::TzptImportLoader(DbConnection &qmConnection, ImportSettings qmSettings)
    : m_cnn(qmConnection), m_s(std::move(qmSettings))
{
    if (m_s.driverId == QLatin1String("PG")) {
        m_s.tableOwner = m_s.tableOwner.toLower();
        if (!tmImportTargetIsVirtual(m_s.tableName))
            m_s.tableName = m_s.tableName.toLower();
    } else if (m_s.driverId != QLatin1String("MYSQL")) {
        m_s.tableOwner = m_s.tableOwner.toUpper();
        m_s.tableName = m_s.tableName.toUpper();
    }
}

TzptImportLoader::~TzptImportLoader() = default;

QString TzptImportLoader::targetText() const { return qualified(m_s.tableOwner, m_s.tableName); }

// Asked at least once for each record, so externalStop should answer quickly. Either source alone
// is enough to stop.
bool TzptImportLoader::stopRequested() const { return m_stop || (externalStop && externalStop()); }

// The working state of a single run(): it is built on that call's stack and refers to the loader's
// settings and connection, so nothing carries over from one run to the next.
struct TzptImportLoader::Impl {
    TzptImportLoader &o;
    const ImportSettings &s;
    DbConnection &cnn;
    TzptDataStructure structure;
    QString insertTemplate;
    SourceDescription origin;
    // Zero means no commit on the way: the whole load is then one transaction.
    qint64 commitEvery = 0;
    qint64 maximum = 0;
    // counters
    qint64 read = 0, executed = 0, committed = 0, total = 0, sinceCommit = 0, sinceStep = 0, stepSize = 1;
    // The highest position already logged. An interval loaded a second time passes the same
    // positions again, and this keeps them from being logged twice.
    qint64 reportedUpTo = 0;
    // the batch log
    PkqSession logSession;
    // Declared after logSession, which it is built on, so that it is destroyed first.
    std::unique_ptr<ActivityLog> log;
    bool logging = false;
    // the result-table staging
    std::shared_ptr<DbConnection> staging;
    QString stagingTable = QStringLiteral("ZPT_STAGING");
    // Belongs to the staging connection and is declared after it, so the statement goes before the
    // connection does.
    std::unique_ptr<DbQuery> stagingInsert;
    int stagingColumns = 0;
    QStringList stagingTypes;

    explicit Impl(TzptImportLoader &owner) : o(owner), s(owner.m_s), cnn(owner.m_cnn) {}

    // One reader counts the records and delivers them: a delimited source's pre-pass runs once.
    std::unique_ptr<ImportRecordReader> recordReader;
    // The reader is made from origin on the first call, so origin must be complete by then, above
    // all the name of the normalised copy. The same reader serves the second pass after a failed
    // batch.
    ImportRecordReader &records()
    {
        if (!recordReader)
            recordReader = std::make_unique<ImportRecordReader>(origin);
        return *recordReader;
    }

    void writeLog(const QString &line)
    {
        // log exists only while logging is true; all log lines go through here, so callers need
        // not test it.
        if (logging)
            log->write(line);
    }

    void caption(const QString &text)
    {
        if (o.onCaption)
            o.onCaption(text);
    }

    QString progressCaption(qint64 pos) const
    {
        return QStringLiteral("Importazione dati in corso... [") + tmSetNumFmt(pos) + QLatin1Char('/')
               + tmSetNumFmt(maximum) + QLatin1Char(']');
    }

    // Runs every stepSize records. The events are processed last, with bar, caption and log
    // already up to date; this is also the moment when a window can react to the user during a
    // load.
    void progressStep(qint64 pos)
    {
        ui().progressSet(pos);
        if (o.onProgress)
            o.onProgress(pos, maximum);
        caption(progressCaption(pos));
        if (pos > reportedUpTo) {
            writeLog(QStringLiteral("*** Stato di avanzamento : ") + activityLogTime() + QStringLiteral(" - step n. ")
                     + QString::number(pos) + QStringLiteral(" di ") + QString::number(maximum) + QStringLiteral(" [")
                     + percentText(pos, maximum) + QStringLiteral("%] ***"));
            writeLog(QStringLiteral("*** Numero record    :  ") + QString::number(sinceStep));
            reportedUpTo = pos;
        }
        sinceStep = 0;
        ui().processEvents();
    }

    // The statement of a record, as the plain road runs it and a failure's report shows it.
    QString recordStatement(const QStringList &fields, QList<ImportValue> *values) const
    {
        // Each call starts from a fresh copy of the template, whose tokens carry the position i +
        // 1 of the full structure.
        QString sql = insertTemplate;
        for (qsizetype i = 0; i < structure.size(); ++i) {
            const ImportColumn &c = structure.at(i);
            if (c.generated)
                continue;
            // A record with fewer fields than the table is accepted: the columns it does not reach
            // become NULL. Too many fields are refused earlier by checkWidth().
            const ImportValue v = i < fields.size() ? tmImportFieldValue(fields.at(i), int(i), c, s.driverId, s.opSystem)
                                                    : ImportValue{ImportValue::Kind::Null, QStringLiteral("NULL"), {}, true};
            // Generated columns add nothing to the list, so its index runs behind the column
            // index; executePlain() counts with k for that reason.
            if (values)
                *values << v;
            sql.replace(fieldToken(int(i) + 1), v.sql, Qt::CaseInsensitive);
        }
        return sql;
    }

    void checkWidth(qsizetype fields, qint64 record) const
    {
        // Raises a PkqError rather than FastRoadFailed, so a record that is too wide ends the load
        // at once instead of starting a second pass. Intervals committed before it stay in the
        // table.
        if (fields > structure.size())
            throw PkqError(QStringLiteral("Il record [") + QString::number(record) + QStringLiteral("] del file [")
                           + s.sourceFile + QStringLiteral("] ha [") + QString::number(fields)
                           + QStringLiteral("] campi, la tabella di destinazione [") + o.targetText()
                           + QStringLiteral("] ha [") + QString::number(structure.size())
                           + QStringLiteral("] colonne: importazione non eseguita."));
    }

    // Runs one record the plain way: its statement, large objects bound from files.
    void executePlain(const QStringList &fields, QString &statement)
    {
        QList<ImportValue> values;
        statement = recordStatement(fields, &values);
        DbQuery q(&cnn);
        bool anyLob = false;
        for (const ImportValue &v : values)
            anyLob = anyLob || v.kind == ImportValue::Kind::LobParameter;
        qint64 rows;
        // Without large objects the complete text runs as it is, with no parameters to prepare.
        if (!anyLob) {
            rows = q.execute(statement);
        } else {
            q.setSQL(statement);
            q.prepare();
            // Three counters run side by side: i over columns and fields, k over the values that
            // are not generated, p over the parameters. With ID (generated), NAME and DOC (a large
            // object), DOC has i = 2, k = 1 and p = 0.
            int p = 0, k = 0;
            for (qsizetype i = 0; i < structure.size(); ++i) {
                const ImportColumn &c = structure.at(i);
                if (c.generated)
                    continue;
                const ImportValue &v = values.at(k++);
                if (v.kind != ImportValue::Kind::LobParameter)
                    continue;
                // The field holds the path of the file to load. It is sure to exist, as a record
                // that ends earlier yields a Null value for this column, not a LobParameter.
                const QString text = fields.at(i).trimmed();
                QFile f(text);
                QVariant bound;
                // A readable file gives its content, decoded for a text column and raw for a
                // binary one. Otherwise the field's own text is stored, unless the column is
                // marked nullable with "Y": then the parameter stays Null.
                if (!text.isEmpty() && QFileInfo(text).isFile() && f.open(QIODevice::ReadOnly)) {
                    const QByteArray bytes = f.readAll();
                    bound = isMemoType(c.fieldType) ? QVariant(utf8OrAnsiDecode(bytes)) : QVariant(bytes);
                } else if (c.nulls != QLatin1String("Y")) {
                    bound = isMemoType(c.fieldType) ? QVariant(text) : QVariant(text.toUtf8());
                }
                q.setParam(p++, bound);
            }
            rows = q.execute();
        }
        // total adds up the rows the database reports, a negative answer counting as none, while
        // executed counts records. A statement that throws reaches neither.
        total += qMax<qint64>(rows, 0);
        ++executed;
    }

    void commitPoint()
    {
        // The caller must have flushed the sink, or its pending rows would fall into the next
        // transaction. Adding commitEvery is exact because recordDone() compares after every
        // single record.
        cnn.commit();
        cnn.startTransaction();
        committed += commitEvery;
        sinceCommit = 0;
    }

    // The failing INSERT: rolled back, reported as the run mode wants, and its message raised.
    [[noreturn]] void insertFailed(const QString &statement, const QString &message)
    {
        // Rolled back before the report, so that no transaction and its locks stay open while a
        // box waits for the user. Only the current interval is lost; the count of committed
        // records in the report covers the earlier ones.
        if (cnn.inTransaction())
            cnn.rollback();
        const QString text = message.isEmpty() ? QStringLiteral("Errore in esecuzione statement DDL") : message;
        if (s.mode == ImportRunMode::Batch) {
            writeLog(QStringLiteral("*** Statement SQL ***\r\n") + statement + QStringLiteral("\r\n")
                     + QStringLiteral("*** Statement SQL ***"));
            writeLog(QStringLiteral("*** Messaggio di Errore ***\r\n") + text + QStringLiteral("\r\n")
                     + QStringLiteral("*** Messaggio di Errore ***"));
            writeLog(QStringLiteral("*** Ultimo record    : ") + QString::number(read));
            writeLog(QStringLiteral("*** Ultimo commit    : ") + QString::number(committed));
            writeLog(QStringLiteral("*** Numero record    :  ") + QStringLiteral("-1"));
            writeLog(QStringLiteral("*** Elaborazione - Fine  : ") + activityLogTime() + QStringLiteral(" ***"));
            // Closed here because the exception below skips the closing at the end of run().
            if (logging)
                log->close();
        } else {
            CommitRequest box;
            box.srcRUNSqlExecute = statement;
            box.srcMessageExecute = QStringLiteral("Visualizza ultimo statement in errore.\r\nUltimo record letto [")
                                    + tmSetNumFmt(read) + QStringLiteral("], numero record committati [")
                                    + tmSetNumFmt(committed) + QLatin1Char(']');
            ui().askCommit(box);
        }
        throw PkqError(text);
    }

    // The counters as they stood at the last commit. run() puts them back before it repeats an
    // interval, so that its records are not counted twice.
    struct Snapshot {
        qint64 read, executed, committed, total;
    };

    // Loads the records from record number `from` on. The fast road throws FastRoadFailed when
    // the database refuses a batch.
    void load(qint64 from, bool fast)
    {
        // Owned by this call on purpose: when an exception or a stop ends the load, the sink is
        // destroyed here, its COPY cancelled or its statement finalized, before run() touches the
        // transaction.
        std::unique_ptr<BulkSink> sink;
        QStringList names;
        int boundColumns = 0;
        // The fast road always names its columns, whereas the template lists them only when one is
        // generated.
        for (const ImportColumn &c : structure)
            if (!c.generated) {
                names << tmSetFieldName(c.name);
                ++boundColumns;
            }
        if (fast) {
            const QString target = o.targetText();
            const QString cols = QLatin1Char('(') + names.join(QStringLiteral(", ")) + QLatin1Char(')');
            const QString head = QStringLiteral("INSERT INTO ") + target + QLatin1Char(' ') + cols + QStringLiteral(" VALUES ");
            if (s.driverId == QLatin1String("SQLITE") && cnn.backend() == QLatin1String("SQLITE")) {
                QString marks;
                for (int c = 0; c < boundColumns; ++c)
                    marks += c ? QStringLiteral(", ?") : QStringLiteral("?");
                sink = std::make_unique<SqliteSink>(cnn, head + QLatin1Char('(') + marks + QLatin1Char(')'));
            } else if (cnn.backend() == QLatin1String("PG")) {
                sink = std::make_unique<PgCopySink>(cnn, QStringLiteral("COPY ") + target + QLatin1Char(' ') + cols
                                                             + QStringLiteral(" FROM STDIN"));
            } else {
                // The remaining drivers get whole rows as QVariants; how many fit into one
                // statement depends on the driver and the number of columns.
                sink = std::make_unique<PreparedSink>(cnn, head, boundColumns,
                                                      insertRowsPerStatement(s.driverId, boundColumns));
            }
        }
        // On a second pass the same reader starts again from the beginning of the source, and the
        // record < from test skips what is already committed.
        ImportRecordReader &reader = records();
        QVector<QVariant> row;
        QString statement;
        // The row of cells of the sinks that take UTF-8, with the road of each bound column.
        const bool cells = sink && sink->takesCells();
        // Translates a position in the row sent into a position in the structure: with a generated
        // first column, bound column 0 is structure column 1.
        QVector<int> boundIndex;
        std::vector<FieldRoad> roads;
        if (cells)
            for (qsizetype i = 0; i < structure.size(); ++i)
                if (!structure.at(i).generated) {
                    boundIndex << int(i);
                    roads.emplace_back(structure.at(i), s.driverId);
                }
        // The row buffer is sized once and reused, as the number of bound columns is fixed for the
        // load.
        QVarLengthArray<Cell, 32> rowCells(boundIndex.size());
        QVarLengthArray<qsizetype, 32> arenaAt(boundIndex.size());
        QByteArray arena;
        // Fills rowCells from the fields (UTF-8 bytes, and the text when a field must be
        // rendered); false when a value cannot be bound (a keyword such as CURRENT DATE).
        auto fillCells = [&](qsizetype count, const auto &bytesOf, const auto &textOf) {
            arena.resize(0); // keeps its room
            for (qsizetype k = 0; k < boundIndex.size(); ++k) {
                const int i = boundIndex.at(k);
                Cell &cell = rowCells[k];
                // -1 says that the cell's text does not lie in the arena; any other value is an
                // offset into it.
                arenaAt[k] = -1;
                cell = Cell{};
                // The record ends before this column, so the cell stays the Null it was just reset
                // to.
                if (i >= count)
                    continue;
                const QByteArrayView field = bytesOf(i);
                QByteArrayView out;
                switch (roads[size_t(k)].convert(field, arena, arenaAt[k], out)) {
                case FieldRoad::Result::Null: break;
                case FieldRoad::Result::Text:
                    cell = Cell{out.data(), out.size(), false};
                    break;
                case FieldRoad::Result::Rendered: {
                    // A number may have been copied to the arena before it turned out to need the
                    // rendering. Dropping the offset abandons that copy, otherwise the loop at the
                    // end would point the cell at it.
                    arenaAt[k] = -1;
                    const ImportValue v = tmImportFieldValue(textOf(i), i, structure.at(i), s.driverId, s.opSystem, false);
                    if (!v.bindable)
                        return false;
                    if (!v.bound.isNull()) {
                        // An offset is noted instead of an address, since appending for a later
                        // column may move the whole arena.
                        arenaAt[k] = arena.size();
                        const QByteArray b = v.bound.toString().toUtf8();
                        arena += b;
                        cell = Cell{nullptr, b.size(), false};
                    }
                    break;
                }
                }
            }
            // The arena has stopped growing: its texts get their addresses.
            for (qsizetype k = 0; k < boundIndex.size(); ++k)
                if (arenaAt[k] >= 0)
                    rowCells[k].data = arena.constData() + arenaAt[k];
            return true;
        };
        // A record that cannot be bound runs as its own statement after the rows before it.
        auto runUnbound = [&](const QStringList &fields) {
            // The pending rows go first, which keeps the file's order, and for PostgreSQL it ends
            // the COPY, during which the connection takes no other statement.
            sink->flush();
            try {
                executePlain(fields, statement);
            } catch (const DbError &) {
                // Turned into the fast road's signal so that all its failures take one way:
                // rollback, reload, and the report made by the plain road.
                throw FastRoadFailed{};
            }
        };
        // What follows every record: the commit every N records, the progress, the stop.
        auto recordDone = [&](qint64 record) {
            ++sinceCommit;
            ++sinceStep;
            // No commit once a stop is requested, since run() will roll the open interval back.
            // Staging has its own single transaction and takes no part in this.
            if (commitEvery > 0 && sinceCommit >= commitEvery && !o.stopRequested() && !staging) {
                if (sink)
                    sink->flush();
                commitPoint();
                // Taken after the commit, so it describes only stored records. With a commit every
                // 100 and a failure at record 230, the snapshot holds 200 and intervalStart is
                // 201: records 201 to 230 are tried again, the rest stays.
                snapshot = {read, executed, committed, total};
                intervalStart = record + 1;
            }
            if (sinceStep >= qMax<qint64>(1, stepSize))
                progressStep(read);
            // False tells the reader to deliver no more records.
            return !o.stopRequested();
        };
        // The shortest way: fields go from the reader's bytes to the sink, and a QString is made
        // only for those that need the rendering.
        if (cells && reader.readsRecordBytes()) {
            const QChar sep = origin.separator;
            reader.readRecordBytes([&](const ImportRecordReader::RecordBytes &r, qint64 record) {
                if (record < from)
                    return true;
                ++read;
                // Checked before the conversion, which walks the table's columns and would
                // silently pass over surplus fields.
                checkWidth(r.fields.size(), record);
                const bool bound = fillCells(
                    r.fields.size(), [&](int i) { return r.fields[i]; },
                    [&](int i) { return tmUtf8Text(r.fields[i]); });
                if (bound) {
                    sink->addCells(rowCells.constData(), int(rowCells.size()));
                    // Counted when handed over, not when stored. If the batch is refused later,
                    // the snapshot takes these counts back.
                    ++total;
                    ++executed;
                } else {
                    runUnbound(r.texts(sep));
                }
                return recordDone(record);
            });
        } else {
            QVarLengthArray<QByteArray, 32> utf8;
            reader.readRecords([&](const QStringList &fields, qint64 record) {
                // Records before the start are not added to read, because run() has restored read
                // to the value that already includes them.
                if (record < from)
                    return true;
                ++read;
                checkWidth(fields.size(), record);
                if (staging) {
                    addStagingRow(fields);
                    ++executed;
                    ++total;
                } else if (cells) {
                    // Holds the UTF-8 copies that the cells point into, so it must not change
                    // before addCells() has returned.
                    utf8.resize(fields.size());
                    for (qsizetype i = 0; i < fields.size(); ++i)
                        utf8[i] = fields.at(i).toUtf8();
                    if (fillCells(
                            fields.size(), [&](int i) { return QByteArrayView(utf8[i]); },
                            [&](int i) { return fields.at(i); })) {
                        sink->addCells(rowCells.constData(), int(rowCells.size()));
                        ++total;
                        ++executed;
                    } else {
                        runUnbound(fields);
                    }
                } else if (sink) {
                    row.clear();
                    bool bindable = true;
                    // Ends at the first value that cannot be bound; the half-filled row is
                    // discarded and the record runs as its own statement.
                    for (qsizetype i = 0; i < structure.size() && bindable; ++i) {
                        const ImportColumn &c = structure.at(i);
                        if (c.generated)
                            continue;
                        if (i >= fields.size()) {
                            row << QVariant();
                            continue;
                        }
                        const ImportValue v = tmImportFieldValue(fields.at(i), int(i), c, s.driverId, s.opSystem, false);
                        bindable = v.bindable;
                        row << v.bound;
                    }
                    if (bindable) {
                        sink->add(row);
                        ++total;
                        ++executed;
                    } else {
                        runUnbound(fields);
                    }
                } else {
                    try {
                        executePlain(fields, statement);
                    } catch (const DbError &e) {
                        // Only the plain road arrives here, with the exact statement of the
                        // failing record at hand. The call does not return.
                        insertFailed(statement, e.message());
                    }
                }
                return recordDone(record);
            });
        }
        // After a stop the rows still held are left unsent, because the transaction they belong to
        // is rolled back.
        if (sink && !o.stopRequested())
            sink->flush();
    }

    Snapshot snapshot{0, 0, 0, 0};
    // The record at which a repeated load begins. Without any commit it stays 1 and the whole file
    // is read again.
    qint64 intervalStart = 1;

    // ---- result-table staging ----
    void createStaging(const DerivedLayout &layout, bool plainText)
    {
        // A memory database lives as long as its connection. The connection is shared, so the
        // table survives this object once run() has put it into the outcome.
        staging = std::make_shared<DbConnection>(QStringList{QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=:memory:")});
        staging->open();
        QStringList cols;
        // The structure is rebuilt from the layout, which lets checkWidth() judge staging rows by
        // the same rule as those of a real table.
        structure.clear();
        auto addColumn = [&](const QString &name, const QString &type, int size) {
            ImportColumn c;
            c.name = name.toUpper();
            if (type == QLatin1String("I")) {
                cols << tmSetFieldName(name) + QStringLiteral(" INTEGER");
                c.fieldType = FieldType::ftLargeint;
            } else if (type == QLatin1String("F")) {
                cols << tmSetFieldName(name) + QStringLiteral(" DOUBLE");
                c.fieldType = FieldType::ftFloat;
            } else {
                cols << tmSetFieldName(name) + QStringLiteral(" VARCHAR(") + QString::number(qMax(1, size)) + QLatin1Char(')');
                c.fieldType = FieldType::ftString;
            }
            c.length = c.displayLength = size;
            structure << c;
            stagingTypes << type;
        };
        if (plainText) {
            // A plain text has no fields: the line goes whole into one column as wide as the
            // longest line.
            addColumn(QStringLiteral("ZPT_SELF"), QStringLiteral("S"), layout.longestLine);
        } else {
            for (qsizetype k = 0; k < layout.names.size(); ++k) {
                // A column without any value has no measured length, so the length of its name is
                // used instead, and addColumn() raises a zero to 1.
                const int size = layout.maxLengths.value(k) > 0 ? layout.maxLengths.value(k) : int(layout.names.at(k).size());
                addColumn(layout.names.at(k), layout.types.value(k, QStringLiteral("S")), size);
            }
        }
        staging->execute(QStringLiteral("CREATE TABLE ") + stagingTable + QStringLiteral(" (") + cols.join(QStringLiteral(", ")) + QLatin1Char(')'));
        stagingColumns = int(cols.size());
        QString marks;
        for (int c = 0; c < stagingColumns; ++c)
            marks += c ? QStringLiteral(", ?") : QStringLiteral("?");
        // One transaction around all inserts; otherwise SQLite would commit after each row. run()
        // commits it when the load ends.
        staging->startTransaction();
        stagingInsert = std::make_unique<DbQuery>(staging.get());
        stagingInsert->setSQL(QStringLiteral("INSERT INTO ") + stagingTable + QStringLiteral(" VALUES (") + marks + QLatin1Char(')'));
        stagingInsert->prepare();
    }

    // A field text that its column does not accept leaves the field empty.
    void addStagingRow(const QStringList &fields)
    {
        for (int c = 0; c < stagingColumns; ++c) {
            const QString text = c < fields.size() ? fields.at(c) : QString();
            QVariant v;
            const QString type = stagingTypes.at(c);
            bool ok = true;
            if (type == QLatin1String("I")) {
                const qint64 n = text.trimmed().toLongLong(&ok);
                v = ok ? QVariant(n) : QVariant();
            } else if (type == QLatin1String("F")) {
                const double d = QString(text.trimmed()).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
                v = ok ? QVariant(d) : QVariant();
            } else {
                v = text;
            }
            stagingInsert->setParam(c, v);
        }
        stagingInsert->execute();
    }
};

// Bad settings and database errors leave as PkqError; an empty source, a stop or a declined
// confirmation come back in the outcome. All checks on names and files run before anything is
// written to the database.
ImportOutcome TzptImportLoader::run()
{
    Impl d(*this);
    ImportOutcome out;
    // Clears a stop left over from an earlier run. externalStop is not touched and can still end
    // this run at its first record.
    m_stop = false;
    const SourceKind kind = importSourceKind(m_s.sourceFile);
    d.caption(QStringLiteral("Avvia lettura origine dati.."));
    if (m_s.tableName.trimmed().isEmpty() || m_s.tableName.contains(QLatin1String("..selezionare")))
        throw PkqError(QStringLiteral("Digitare il nome della tabella di destinazione."));
    // Compared both with and without the owner, so that a forbidden name given in either form is
    // caught.
    for (const QString &forbidden : m_s.forbiddenTables)
        if (forbidden.compare(targetText(), Qt::CaseInsensitive) == 0
            || forbidden.compare(m_s.tableName, Qt::CaseInsensitive) == 0)
            throw PkqError(QStringLiteral("Il nome della tabella di destinazione non è consentito."));
    const QString file = m_s.sourceFile.trimmed();
    if (file.isEmpty() || file.startsWith(QLatin1String("..selezionare")))
        throw PkqError(QStringLiteral("Eseguire la selezione del file origine."));
    if (!QFileInfo(file).isFile())
        throw PkqError(QStringLiteral("File origine selezionato non esistente."));
    if (fileLockedByOtherProcess(file))
        throw PkqError(QStringLiteral("Errore. Il file selezionato [") + file
                       + QStringLiteral("] è già impegnato da altro processo."));
    BusyScope busy;
    d.origin.fileName = file;
    d.origin.kind = kind;
    d.origin.separator = m_s.separator;
    d.origin.skipFirstRow = m_s.skipFirstRow;
    // A text source must hold text: a NUL byte outside UTF-16 says it is a binary file.
    if (kind != SourceKind::Workbook) {
        // In UTF-16 each ASCII letter carries a zero byte, so the test would refuse every such
        // file. Only the first 64 KB are looked at, which keeps the check quick on large files.
        const TextEncoding enc = tmReadBOMandDetectEncoding(file);
        QFile f(file);
        if (enc != TextEncoding::Utf16BE && enc != TextEncoding::Utf16LE && f.open(QIODevice::ReadOnly)
            && f.read(64 * 1024).contains('\0'))
            throw PkqError(QStringLiteral("Il file origine [") + file
                           + QStringLiteral("] non è un file di testo: importazione non eseguita."));
    }
    QString normalised;
    // Deletes the normalised copy on each way out, exceptions included. It keeps a pointer because
    // the path is still empty here, and an empty path means there is nothing to delete. The copy's
    // name must be declared before it, so as to outlive it.
    struct RemoveWork {
        QString *path;
        ~RemoveWork()
        {
            if (!path->isEmpty())
                QFile::remove(*path);
        }
    } removeWork{&normalised};
    if ((kind == SourceKind::Text || kind == SourceKind::Delimited || kind == SourceKind::Other)
        && !m_s.normFile.isEmpty()) {
        d.caption(QStringLiteral("Normalizzazione file origine.."));
        normalised = tmGetPathXlsDoc(QStringLiteral("Txt"), QStringLiteral("NormFile")) + QStringLiteral(".TXT");
        tmWriteFileNormalized(file, normalised, m_s.normFile, 4096);
        // From here on the records come from the copy, while messages and the log keep naming the
        // user's own file.
        d.origin.fileName = normalised;
    }
    const bool virtualTarget = tmImportTargetIsVirtual(m_s.tableName);
    const QString target = targetText();
    DerivedLayout layout;
    if (!virtualTarget)
        d.structure = tmReadImportStructure(m_cnn, m_s.driverId, m_s.opSystem, m_s.tableOwner, m_s.tableName);
    // The source is examined only when its layout is needed: for a result table, or for a missing
    // table when the first row can supply the column names. A missing table without such a row
    // gets the one-column proposal.
    if (d.structure.isEmpty() && (m_s.skipFirstRow || virtualTarget))
        layout = kind == SourceKind::Workbook ? tmDeriveLayoutFromWorkbook(d.origin.fileName, !virtualTarget)
                                              : tmDeriveLayoutFromText(d.origin);
    if (virtualTarget) {
        d.createStaging(layout, kind == SourceKind::Text || kind == SourceKind::Other);
    } else if (d.structure.isEmpty()) {
        CommitRequest box;
        box.srcRUNSqlExecute = tmImportCreateStatement(target, layout.lines);
        box.srcMessageExecute = QStringLiteral("Esecuzione Comando - Creazione della tabella [") + target + QStringLiteral("] ");
        // The statement executed is the one found in the box after the question, not a second copy
        // of the proposal.
        if (ui().askCommit(box)) {
            try {
                m_cnn.execute(box.srcRUNSqlExecute);
            } catch (const DbError &e) {
                throw PkqError(e.message());
            }
            // Read again from the database, as types and generated columns must be those really
            // created. If the user declined or the target still cannot be found, the structure
            // stays empty and the load ends below.
            d.structure = tmReadImportStructure(m_cnn, m_s.driverId, m_s.opSystem, m_s.tableOwner, m_s.tableName);
            out.srcTableNameCreated = target;
        }
        if (d.structure.isEmpty())
            throw PkqError(QStringLiteral("Tabella di destinazione specificata [") + target + QStringLiteral(" ] non esistente."));
    }
    if (!QFileInfo(d.origin.fileName).isFile())
        throw PkqError(QStringLiteral("File selezionato [") + file + QStringLiteral("] non esistente."));
    bool commitOk = false;
    // "100" commits every 100 records; an empty text, letters or a negative number give 0, a
    // single commit at the end.
    d.commitEvery = m_s.commitText.trimmed().toLongLong(&commitOk);
    if (!commitOk || d.commitEvery < 0)
        d.commitEvery = 0;
    // Must come after the structure is final, since the tokens and the column list depend on it.
    d.insertTemplate = tmImportInsertTemplate(d.structure, m_s.tableOwner, m_s.tableName);

    // The batch log of a run without a window.
    d.logging = m_s.mode == ImportRunMode::Batch && m_s.writeLog && !m_s.logFile.isEmpty();
    // The log takes its settings from a session object, so a private one is filled in before the
    // log is created.
    if (d.logging) {
        d.logSession.run.dsnWriteLogEnabled = true;
        d.logSession.dsnQueryActionLogFile = m_s.logFile;
        d.log = std::make_unique<ActivityLog>(d.logSession);
        d.log->open();
    }
    auto startLines = [&] {
        d.writeLog(QStringLiteral("*** Elaborazione - Avvio : ") + activityLogTime() + QStringLiteral(" ***"));
        d.writeLog(QStringLiteral("*** File Origine dati    : ") + file + QStringLiteral(" ***"));
        d.writeLog(QStringLiteral("*** Tabella Target       : ") + target + QStringLiteral(" ***"));
    };

    // The records are counted before the load, as the progress display needs the total; this is
    // the first use of the reader, with origin now complete.
    d.maximum = d.records().countRecords();
    // Ends before a transaction is opened, so there is nothing to roll back on this way out.
    if (d.maximum <= 0) {
        out.noRecords = true;
        if (m_s.mode == ImportRunMode::Batch) {
            startLines();
            d.writeLog(QStringLiteral("*** Numero record    :  ") + QStringLiteral("-1"));
            d.writeLog(QStringLiteral("*** ERRORE [Nessun record disponibile] ***"));
            if (d.logging)
                d.log->close();
        } else {
            ui().showMessage(QStringLiteral("Conferma importazione dati"), QStringLiteral("Nessun record disponibile."));
        }
        return out;
    }
    startLines();
    d.stepSize = tmProgressStepSize(d.maximum);
    ProgressScope progress(d.maximum);
    d.caption(d.progressCaption(0));
    if (!virtualTarget)
        m_cnn.startTransaction();
    // A large object is read from a file that only executePlain() opens, so one such column takes
    // the whole load off the fast road. A generated one does not matter, as nothing is written to
    // it.
    const bool lobColumns = std::any_of(d.structure.begin(), d.structure.end(), [](const ImportColumn &c) {
        return !c.generated && valueKindOf(c.fieldType) == ValueKind::Blob;
    });
    bool fast = m_s.fast && !virtualTarget && !lobColumns;
    try {
        try {
            d.load(1, fast);
        } catch (const FastRoadFailed &) {
            // The database refused a batch: the open interval is loaded again record by record,
            // which stops at the failing record with the plain road's report.
            m_cnn.rollback();
            // The rollback has removed all rows since the last commit, those of good batches too;
            // the new transaction takes them up again from intervalStart.
            m_cnn.startTransaction();
            d.read = d.snapshot.read;
            d.executed = d.snapshot.executed;
            d.committed = d.snapshot.committed;
            d.total = d.snapshot.total;
            d.sinceCommit = 0;
            d.load(d.intervalStart, false);
        }
    } catch (const PkqError &) {
        // insertFailed() has already rolled back when it throws, hence the question. Other errors,
        // such as a record that is too wide, arrive with the transaction still open.
        if (!virtualTarget && m_cnn.inTransaction())
            m_cnn.rollback();
        throw;
    }
    // Read once, so that all decisions below agree even if a stop is requested in the meantime.
    const bool stopped = stopRequested();
    if (virtualTarget) {
        // The statement is released before the connection passes to the caller, who then holds
        // only a committed table. After a stop it contains the rows read so far.
        d.stagingInsert.reset();
        d.staging->commit();
        out.staging = d.staging;
        out.stagingTable = d.stagingTable;
    } else if (stopped) {
        // Undoes only the records since the last commit point; recordsCommitted still tells how
        // many stayed.
        m_cnn.rollback();
    } else if (kind == SourceKind::Workbook && m_s.mode == ImportRunMode::Interactive) {
        CommitRequest box;
        box.srcRUNSqlExecute = (stopped ? QStringLiteral("Elaborazione parziale del flusso:\r\n[")
                                        : QStringLiteral("Elaborazione completa del flusso:\r\n["))
                               + file + QLatin1Char(']');
        box.srcMessageExecute = QStringLiteral("Eseguita la modifica di [") + tmSetNumFmt(d.total) + QStringLiteral("] righe. ");
        // Declining undoes what is not yet committed. With a commit interval set, earlier
        // intervals are permanent by now, and recordsCommitted reports them.
        if (ui().askCommit(box)) {
            m_cnn.commit();
        } else {
            m_cnn.rollback();
            out.srcTotalRecord = d.total;
            out.recordsRead = d.read;
            out.recordsCommitted = d.committed;
            return out;
        }
    } else {
        m_cnn.commit();
    }
    // The last commit also stored the incomplete interval: 250 records with a commit every 100 had
    // counted 200 so far and now count 250.
    if (!stopped && !virtualTarget)
        d.committed = d.executed;
    if (d.sinceStep > 0) {
        d.writeLog(QStringLiteral("*** Stato di avanzamento : ") + activityLogTime() + QStringLiteral(" - step n. ")
                   + QString::number(d.maximum) + QStringLiteral(" di ") + QString::number(d.maximum)
                   + QStringLiteral(" [100%] ***"));
        d.writeLog(QStringLiteral("*** Numero record    :  ") + QString::number(d.sinceStep));
    }
    d.writeLog(QStringLiteral("*** Elaborazione - Fine  : ") + activityLogTime() + QStringLiteral(" ***"));
    if (d.logging)
        d.log->close();
    // False after a stop, which lets the caller tell a partial load from a complete one, whatever
    // the counters say.
    out.srcSelected = !stopped;
    out.srcTotalRecord = d.total;
    out.recordsRead = d.read;
    out.recordsCommitted = d.committed;
    return out;
}

} // namespace pkq
