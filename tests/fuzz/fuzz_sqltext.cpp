// libFuzzer target: the packed query parser with substitution, the directive extraction and the
// literal packaging, on arbitrary text. The first byte chooses the options, the rest is UTF-8.
#include "sqltext/directives.h"
#include "sqltext/sqlparser.h"
#include "sqltext/stmthelpers.h"

#include <QDateTime>
#include <cstddef>
#include <cstdint>

using namespace pkq;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t opts = data[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    // parser, every mode, and substitution of values that hold codes of their own
    for (int mode : {0, 5, 20}) {
        QStringList cg, vg, c, v;
        int len = 0, end = 0;
        bool err = false, lim = false;
        const QString stmt = parseSQL_StmtSQL(text, QStringLiteral("DB2"), mode, cg, vg, c, v, len, end, err, lim);
        if (len < 0 || end < 0 || len > text.size() + 2)
            __builtin_trap();
        if (mode == 0) {
            for (qsizetype i = 0; i < v.size(); ++i)
                v[i] = (opts & 1) ? c.value((i + 1) % c.size()) + QStringLiteral(" x") : QStringLiteral("1,5");
            parseSQL_StmtSQLParm(QStringLiteral("DB2"), stmt, opts & 2, cg, vg, c, v);
        }
    }

    // directives: codes and values taken from the text itself, a value holding its own code
    const QStringList words = text.split(QLatin1Char(' '));
    QStringList cod, val;
    for (const QString &w : words.mid(0, 8)) {
        cod << w;
        val << w + QLatin1Char(' ') + w;
    }
    SpecialCommands sc;
    tmExtractSpecialCommandFromSQL(text, cod, val, sc, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));

    // packaging and quote rewrite
    const int maxLen = 1 + (opts >> 3);
    tmPackageString(text, (opts & 4) ? QStringLiteral("DB2") : QStringLiteral("PG"), QStringLiteral("ZOS"), maxLen);
    tmPackageString(QStringLiteral("C = '") + QString(text).replace(QLatin1Char('\''), QStringLiteral("''"))
                        + QLatin1Char('\''),
                    QStringLiteral("PG"), QString(), maxLen);
    tmReplaceQuotesInStmtSQL(QStringLiteral("ORA"), QString(), text);
    return 0;
}
