// The database access layer: whole PostgreSQL results read as one COPY stream, in text or binary
// form.
#include "core/dbaccess.h"
#include "core/dbaccess_p.h"
#include "core/pgbinary.h"
#include "core/pgtypes.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pkq {

namespace {

const char *const kSavepoint = "pkq_copy_savepoint";

PGconn *pgHandle(const QSqlDatabase &db)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    if (!h.isValid() || (qstrcmp(h.typeName(), "PGconn*") != 0 && qstrcmp(h.typeName(), "pg_conn*") != 0))
        return nullptr;
    return *static_cast<PGconn *const *>(h.constData());
}

QString sqlState(const PGresult *res)
{
    const char *s = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    return s ? QString::fromLatin1(s) : QString();
}

// The error as the Qt driver words it: the session's message followed by "(" + SQLSTATE + ")".
DbError pgError(DbConnection *conn, PGconn *pg, const PGresult *res)
{
    QString msg = QString::fromUtf8(PQerrorMessage(pg));
    const QString code = sqlState(res);
    if (!code.isEmpty())
        msg += QStringLiteral("(") + code + QStringLiteral(")");
    return conn->makeError(
        QSqlError(QStringLiteral("QPSQL: Unable to create query"), msg, QSqlError::StatementError, code));
}

// A plain command on the session; true when it succeeded.
bool command(PGconn *pg, const QByteArray &sql)
{
    PGresult *r = PQexec(pg, sql.constData());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return ok;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

struct DbCopyReader::Impl {
    DbConnection *conn = nullptr;
    PGconn *pg = nullptr;
    QByteArray body;
    QList<DbFieldDef> defs;
    std::vector<bool> bytea; // columns whose text is a byte string to decode
    std::vector<int> oids;   // the columns' types
    bool described = false;
    bool floatsExact = false; // the session prints floats with every digit (shortest exact text)
    bool streaming = false;   // COPY OUT running
    DbCopyReader::Format format = DbCopyReader::Format::Text;
    bool headerRead = false; // binary: the stream's signature and header seen
    bool savepoint = false; // taken inside the session's transaction
    char *line = nullptr;   // the current row as libpq handed it
    std::vector<DbTextValue> values;
    std::vector<QByteArray> bytes; // decoded byte strings of the current row
    PGcancel *canceller = nullptr; // for the running stream, taken when it starts
    std::atomic<bool> cancelSent{false};

    ~Impl()
    {
        if (canceller)
            PQfreeCancel(canceller);
    }
    // The server is asked once per stream to end it.
    void sendCancel()
    {
        if (!canceller || cancelSent.exchange(true))
            return;
        char err[256];
        PQcancel(canceller, err, int(sizeof err));
    }

    void freeLine()
    {
        if (line) {
            PQfreemem(line);
            line = nullptr;
        }
    }
    // Ends the savepoint: undone first when the transaction failed after it (or when asked).
    void endSavepoint(bool undo)
    {
        if (!savepoint)
            return;
        savepoint = false;
        if (!pg || PQstatus(pg) != CONNECTION_OK)
            return;
        if (undo || PQtransactionStatus(pg) == PQTRANS_INERROR)
            command(pg, QByteArray("ROLLBACK TO SAVEPOINT ") + kSavepoint);
        command(pg, QByteArray("RELEASE SAVEPOINT ") + kSavepoint);
    }
    void drain()
    {
        char *b = nullptr;
        while (PQgetCopyData(pg, &b, 0) > 0)
            PQfreemem(b);
        while (PGresult *r = PQgetResult(pg))
            PQclear(r);
    }
    // The last result of the stream after its end: raises the statement's error.
    void finish()
    {
        streaming = false;
        PGresult *r = PQgetResult(pg);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        const DbError e = ok ? DbError(QString()) : pgError(conn, pg, r);
        PQclear(r);
        while (PGresult *more = PQgetResult(pg))
            PQclear(more);
        endSavepoint(!ok);
        if (!ok)
            throw e;
    }
    void parseLine(int len);
    bool parseBinary(int len);
    [[noreturn]] void badLine(const QString &why = QStringLiteral("numero di campi diverso da quello delle colonne"))
    {
        freeLine();
        cancelStream();
        endSavepoint(true);
        throw DbError(QStringLiteral("Flusso COPY non valido: ") + why + QStringLiteral("."));
    }
    void cancelStream()
    {
        if (!streaming)
            return;
        streaming = false;
        if (PQstatus(pg) != CONNECTION_OK)
            return;
        sendCancel();
        drain();
    }
};

DbCopyReader::DbCopyReader(DbConnection *connection) : d(std::make_unique<Impl>()) { d->conn = connection; }

DbCopyReader::~DbCopyReader()
{
    try {
        cancel();
    } catch (...) {
    }
}

const QList<DbFieldDef> &DbCopyReader::fieldDefs() const { return d->defs; }
const DbTextValue *DbCopyReader::values() const { return d->values.data(); }

bool DbCopyReader::describe(const QString &sql)
{
    cancel();
    d->described = false;
    d->defs.clear();
    if (!d->conn)
        return false;
    d->conn->open();
    if (d->conn->backend() != QLatin1String("PG"))
        return false;
    QString body;
    if (!isCursorQuery(sql, &body))
        return false;
    // Row locks (FOR SHARE, FOR KEY SHARE; the FOR UPDATE forms are already out) cannot be copied.
    static const QRegularExpression locks(QStringLiteral("\\bFOR\\s+(KEY\\s+)?SHARE\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    if (locks.match(body).hasMatch())
        return false;
    d->conn->d->settleCursorTransactions();
    d->pg = pgHandle(d->conn->database());
    if (!d->pg || PQstatus(d->pg) != CONNECTION_OK)
        return false;
    // The texts are read as UTF-8 with ISO dates: a session set otherwise goes the other way.
    const char *dateStyle = PQparameterStatus(d->pg, "DateStyle");
    if (qstrcmp(pg_encoding_to_char(PQclientEncoding(d->pg)), "UTF8") != 0 || !dateStyle
        || qstrncmp(dateStyle, "ISO", 3) != 0)
        return false;
    const PGTransactionStatusType ts = PQtransactionStatus(d->pg);
    if (ts != PQTRANS_IDLE && ts != PQTRANS_INTRANS)
        return false; // a command running or a failed transaction: the other way answers
    if (ts == PQTRANS_INTRANS) {
        if (!command(d->pg, QByteArray("SAVEPOINT ") + kSavepoint))
            return false;
        d->savepoint = true;
    }
    d->body = body.toUtf8();
    PGresult *r = PQprepare(d->pg, "", d->body.constData(), 0, nullptr);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (ok) {
        r = PQdescribePrepared(d->pg, "");
        ok = PQresultStatus(r) == PGRES_COMMAND_OK && PQnparams(r) == 0 && PQnfields(r) > 0;
        if (ok) {
            const int n = PQnfields(r);
            d->bytea.assign(n, false);
            d->oids.assign(n, 0);
            for (int i = 0; i < n; ++i) {
                // Length and precision as the Qt driver gives them for the same column.
                const int oid = int(PQftype(r, i));
                const int mod = PQfmod(r, i);
                int len = PQfsize(r, i);
                int prec = mod;
                if (oid == pgoid::Timestamp || oid == pgoid::TimestampTz) {
                    prec = 3;
                } else if (oid == pgoid::Numeric) {
                    if (prec != -1) {
                        len = prec >> 16;
                        prec = (prec - 4) & 0xffff;
                    }
                } else if (len == -1 && prec >= 4) {
                    len = prec - 4;
                    prec = -1;
                }
                QSqlField f(QString::fromUtf8(PQfname(r, i)));
                f.setSqlType(oid);
                f.setLength(len);
                f.setPrecision(prec);
                DbFieldDef def;
                def.name = f.name();
                def.nativeType = oid;
                pgFieldType(f, def);
                if (def.driverType == FieldType::ftUnknown)
                    def.driverType = FieldType::ftWideString;
                def.dataType = d->conn->mapFieldType(def.driverType);
                d->defs << def;
                d->bytea[i] = oid == pgoid::Bytea;
                d->oids[i] = oid;
            }
        }
        PQclear(r);
    }
    if (!ok) {
        d->defs.clear();
        // A lost session is found again, and dealt with, by the other way.
        d->endSavepoint(true);
        return false;
    }
    // Floats travel in binary as they are; their text carries the same value only when the
    // session prints every digit (the shortest exact text, servers 12 and later).
    d->floatsExact = false;
    if (PQserverVersion(d->pg) >= 120000
        && std::any_of(d->oids.begin(), d->oids.end(),
                       [](int oid) { return oid == pgoid::Float4 || oid == pgoid::Float8; })) {
        r = PQexec(d->pg, "SHOW extra_float_digits");
        d->floatsExact = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && PQnfields(r) == 1
                         && std::atoi(PQgetvalue(r, 0, 0)) > 0;
        PQclear(r);
    }
    d->described = true;
    return true;
}

bool DbCopyReader::canReadBinary() const
{
    if (!d->described)
        return false;
    for (const int oid : d->oids) {
        switch (oid) {
        case pgoid::Bool:
        case pgoid::Bytea:
        case pgoid::Name:
        case pgoid::Int8:
        case pgoid::Int2:
        case pgoid::Int4:
        case pgoid::Text:
        case pgoid::Oid:
        case pgoid::Json:
        case pgoid::Jsonb:
        case pgoid::Bpchar:
        case pgoid::Varchar:
        case pgoid::Date:
        case pgoid::Timestamp:
        case pgoid::Numeric: break;
        case pgoid::Float4:
        case pgoid::Float8:
            if (!d->floatsExact)
                return false;
            break;
        default: return false;
        }
    }
    return true;
}

DbCopyReader::Format DbCopyReader::format() const { return d->format; }

bool DbCopyReader::start(Format format)
{
    if (!d->described)
        return false;
    if (format == Format::Binary && !canReadBinary())
        format = Format::Text;
    d->described = false;
    d->format = format;
    d->headerRead = false;
    const QByteArray with = format == Format::Binary ? QByteArray(" (FORMAT binary)") : QByteArray();
    PGresult *r = PQexec(d->pg, (QByteArray("COPY (") + d->body + QByteArray(") TO STDOUT") + with).constData());
    if (PQresultStatus(r) == PGRES_COPY_OUT) {
        PQclear(r);
        if (d->canceller)
            PQfreeCancel(d->canceller);
        d->canceller = PQgetCancel(d->pg);
        d->cancelSent = false;
        d->streaming = true;
        d->values.assign(d->defs.size(), DbTextValue{});
        d->bytes.assign(d->defs.size(), QByteArray());
        return true;
    }
    const DbError e = pgError(d->conn, d->pg, r);
    const QString code = sqlState(r);
    PQclear(r);
    while (PGresult *more = PQgetResult(d->pg))
        PQclear(more);
    if (e.isConnectionLost()) {
        d->savepoint = false;
        throw e;
    }
    d->endSavepoint(true);
    // A statement the copy cannot carry runs the other way, which gives its own answer.
    if (code.startsWith(QLatin1String("0A")) || code.startsWith(QLatin1String("42")))
        return false;
    throw e;
}

// Splits the row at the tabs and undoes the escapes in place (an unescaped text is never longer).
void DbCopyReader::Impl::parseLine(int len)
{
    char *p = line;
    char *const end = line + (len > 0 && line[len - 1] == '\n' ? len - 1 : len);
    const size_t n = values.size();
    size_t col = 0;
    for (;;) {
        if (col >= n)
            badLine();
        char *const start = p;
        char *w = p;
        // The field runs to the next tab; without a backslash in it there is nothing to undo.
        char *tab = static_cast<char *>(std::memchr(p, '\t', size_t(end - p)));
        char *const fieldEnd = tab ? tab : end;
        if (fieldEnd - p == 2 && p[0] == '\\' && p[1] == 'N') {
            values[col] = DbTextValue{};
            p = fieldEnd;
        } else if (!bytea[col] && !std::memchr(p, '\\', size_t(fieldEnd - p))) {
            values[col] = DbTextValue{start, int(fieldEnd - start)};
            p = fieldEnd;
        } else {
            while (p < end && *p != '\t') {
                char c = *p++;
                if (c == '\\' && p < end) {
                    c = *p++;
                    switch (c) {
                    case 'b': c = '\b'; break;
                    case 'f': c = '\f'; break;
                    case 'n': c = '\n'; break;
                    case 'r': c = '\r'; break;
                    case 't': c = '\t'; break;
                    case 'v': c = '\v'; break;
                    case 'x': {
                        int v = 0, k = 0, h;
                        while (k < 2 && p < end && (h = hexDigit(*p)) >= 0)
                            v = v * 16 + h, ++p, ++k;
                        if (k)
                            c = char(v);
                        break;
                    }
                    default:
                        if (c >= '0' && c <= '7') {
                            int v = c - '0', k = 1;
                            while (k < 3 && p < end && *p >= '0' && *p <= '7')
                                v = v * 8 + (*p++ - '0'), ++k;
                            c = char(v);
                        }
                        break;
                    }
                }
                *w++ = c;
            }
            if (bytea[col]) {
                // A byte string in its text form: "\x" + hex digits, or the escape form.
                QByteArray &b = bytes[col];
                const qsizetype tl = w - start;
                if (tl >= 2 && start[0] == '\\' && start[1] == 'x') {
                    b.resize((tl - 2) / 2);
                    char *o = b.data();
                    for (qsizetype k = 2; k + 1 < tl; k += 2)
                        *o++ = char(hexDigit(start[k]) * 16 + hexDigit(start[k + 1]));
                } else {
                    const char keep = *w;
                    *w = '\0';
                    size_t outLen = 0;
                    unsigned char *u = PQunescapeBytea(reinterpret_cast<const unsigned char *>(start), &outLen);
                    *w = keep;
                    b = u ? QByteArray(reinterpret_cast<const char *>(u), qsizetype(outLen)) : QByteArray();
                    if (u)
                        PQfreemem(u);
                }
                values[col] = DbTextValue{b.constData(), int(b.size())};
            } else {
                values[col] = DbTextValue{start, int(w - start)};
            }
        }
        ++col;
        if (p >= end)
            break;
        ++p; // the tab
    }
    if (col != n)
        badLine();
}

// Takes the fields of a binary row in place: a 16-bit field count, then each field's 32-bit length
// (-1 for Null) and its bytes. The stream's first message is its signature and header; its last
// one a count of -1. False when the message held no row.
bool DbCopyReader::Impl::parseBinary(int len)
{
    const char *p = line;
    const char *const end = line + len;
    if (!headerRead) {
        static const char signature[11] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', '\377', '\r', '\n', '\0'};
        if (len < 19 || std::memcmp(p, signature, sizeof signature) != 0)
            badLine(QStringLiteral("intestazione binaria mancante"));
        const quint32 extension = pgbinary::uint32At(p + 15);
        p += 19;
        if (extension > quint32(end - p))
            badLine(QStringLiteral("intestazione binaria incompleta"));
        p += extension;
        headerRead = true;
        if (p == end)
            return false;
    }
    if (end - p < 2)
        badLine(QStringLiteral("riga binaria incompleta"));
    const int count = qint16(pgbinary::uint16At(p));
    p += 2;
    if (count == -1)
        return false; // the trailer: the end of the data follows
    const size_t n = values.size();
    if (count != int(n))
        badLine();
    for (size_t col = 0; col < n; ++col) {
        if (end - p < 4)
            badLine(QStringLiteral("riga binaria incompleta"));
        const qint32 size = qint32(pgbinary::uint32At(p));
        p += 4;
        if (size == -1) {
            values[col] = DbTextValue{};
            continue;
        }
        if (size < 0 || size > end - p)
            badLine(QStringLiteral("riga binaria incompleta"));
        values[col] = DbTextValue{p, size};
        p += size;
        // json in binary form: a version byte, then its text
        if (oids[col] == pgoid::Jsonb) {
            if (size < 1 || values[col].data[0] != 1)
                badLine(QStringLiteral("versione jsonb sconosciuta"));
            values[col] = DbTextValue{values[col].data + 1, size - 1};
        }
    }
    if (p != end)
        badLine();
    return true;
}

bool DbCopyReader::next()
{
    if (!d->streaming)
        return false;
    int len = 0;
    for (;;) {
        d->freeLine();
        len = PQgetCopyData(d->pg, &d->line, 0);
        if (len <= 0)
            break;
        if (d->format == Format::Text) {
            d->parseLine(len);
            return true;
        }
        if (d->parseBinary(len))
            return true;
    }
    d->line = nullptr;
    if (len == -1) {
        d->finish();
        return false;
    }
    // -2: the session failed
    d->streaming = false;
    const DbError e = pgError(d->conn, d->pg, nullptr);
    while (PGresult *more = PQgetResult(d->pg))
        PQclear(more);
    d->endSavepoint(true);
    throw e;
}

void DbCopyReader::interrupt() { d->sendCancel(); }

void DbCopyReader::cancel()
{
    d->freeLine();
    d->cancelStream();
    d->endSavepoint(false);
    d->described = false;
}

} // namespace pkq
