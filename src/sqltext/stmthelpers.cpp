/*
 * Rewrites SQL statements, literals, column names and raw values by plain string work, without
 * parsing the statement. Driver and system names select the spelling: table qualifiers on Db2, the
 * concatenation operator, and the character functions that stand for blanks and line breaks. The
 * placeholder table and the keyword list are built on first use and then shared read-only. The
 * rewriting functions take constant references and return new strings, so the caller's text stays
 * as it was.
 */
#include "sqltext/stmthelpers.h"
#include "sqltext/sqltextutil.h"

#include <QRegularExpression>
#include <vector>

namespace pkq {

// The table is filled once, by the lambda that initialises the static. The kind letter given to
// add is what tmChangeTableName later turns into a schema, so a new name must be listed under the
// kind whose schema it needs. No name here is the beginning of another, which lets the
// replacements run one after the other without cutting into a longer name.
const QList<CatalogPlaceholder> &catalogPlaceholders()
{
    static const QList<CatalogPlaceholder> table = [] {
        QList<CatalogPlaceholder> t;
        auto add = [&t](char kind, std::initializer_list<const char *> names) {
            for (const char *n : names)
                t.append(CatalogPlaceholder{QLatin1Char(kind), QString::fromLatin1(n)});
        };
        add('U', {"#PLAN_TABLE", "#DSN_STATEMNT_TABLE", "#CRVN_LOC_QRYCNT"});
        add('G', {"#CRVN_GEN_MSKDBR", "#CRVN_GEN_MSKEXL"});
        add('L', {"#CRVN_LOC_QRYLOG"});
        add('G', {"#CRVN_GEN_USRCFG", "#CRVN_GEN_CNTLOG"});
        add('Q', {"#OBJECT_DIRECTORY", "#OBJECT_DATA"});
        add('I', {"#SYSTABLES", "#SYSTABLEPART", "#SYSCOLUMNS", "#SYSINDEXES", "#SYSKEYS", "#SYSPACKDEP",
                  "#SYSPACKSTMT", "#SYSDUMMY1", "#SYSKEYCOLUSE"});
        add('T', {"#EXPLAIN_STATEMENT", "#EXPLAIN_INSTANCE", "#EXPLAIN_STREAM"});
        add('O', {"#ALL_CONSTRAINTS", "#ALL_CONS_COLUMNS", "#ALL_TAB_COLUMNS"});
        return t;
    }();
    return table;
}

// Each keyword has a "#" on both sides, the last one included, because tmCheckSpecialKey looks for
// "#" + word + "#".
const QString &specialValueKeywords()
{
    static const QString k = QStringLiteral("#CURRENTTIMESTAMP#CURRENTDATE#NULL#TRUE#FALSE#");
    return k;
}

// Replaces each placeholder wherever it occurs, in any letter case, with the table's spelling of
// the name. On Db2 a qualifier goes in front: with qmUSR "USR1", "#plan_table" becomes
// "USR1.PLAN_TABLE". For other environments only the "#" goes, giving "PLAN_TABLE".
QString tmChangeTableName(const QString &qmUSR, const QString &qmSQL, const QString &qmENV, bool qmSEL,
                          const QString &qmGeneralSchema)
{
    Q_UNUSED(qmSEL);
    QString result = qmSQL;
    const bool db2 = sqlUpper(qmENV) == QLatin1String("DB2");
    // The "&" is only a switch and is taken out of the schema name: "GEN&" qualifies kind G with
    // "GEN.", while "GEN" without it leaves kind G under qmUSR.
    const bool generalSchema = qmGeneralSchema.contains(QLatin1Char('&'));
    QString general = qmGeneralSchema;
    general.remove(QLatin1Char('&'));
    for (const CatalogPlaceholder &p : catalogPlaceholders()) {
        QString qualifier;
        if (db2) {
            switch (p.kind.unicode()) {
            case u'U':
            case u'T': qualifier = qmUSR + QLatin1Char('.'); break;
            case u'G': qualifier = (generalSchema ? general : qmUSR) + QLatin1Char('.'); break;
            case u'I': qualifier = QStringLiteral("SYSIBM."); break;
            case u'O': qualifier = QStringLiteral("SYS."); break;
            case u'Q': qualifier = QStringLiteral("Q."); break;
            // Kind L ends here, so its table stays unqualified on Db2 too.
            default: break;
            }
        }
        // Only the placeholder loses its "#": a schema name may itself hold one (Db2 allows it).
        QString name = p.name;
        name.remove(QLatin1Char('#'));
        result.replace(p.name, qualifier + name, Qt::CaseInsensitive);
    }
    return result;
}

// Works in two passes: the first marks the empty pairs by position, the second copies the text and
// replaces the marked ones. For "ORA", "X = ''" becomes "X = (CHR(32))". Driver and system names
// are compared exactly, in upper case.
QString tmReplaceQuotesInStmtSQL(const QString &qmDriverId, const QString &qmOpSystem, const QString &qmSQL)
{
    // Quotes are paired in order of appearance; an adjacent pair is an empty literal. The marks are
    // kept by position, so characters of the text itself are never mistaken for them.
    std::vector<qsizetype> quotes;
    for (qsizetype i = qmSQL.indexOf(QLatin1Char('\'')); i >= 0; i = qmSQL.indexOf(QLatin1Char('\''), i + 1))
        quotes.push_back(i);
    std::vector<char> empty(size_t(qmSQL.size()), 0); // 1 at the first quote of an empty pair
    bool anyEmpty = false;
    // Steps by two because quotes 0 and 1 form a pair, then 2 and 3. In 'it''s' the pairs are 'it'
    // and 's', so the doubled apostrophe in the middle is not taken for an empty literal. An
    // unpaired last quote is ignored.
    for (size_t k = 0; k + 1 < quotes.size(); k += 2) {
        if (quotes[k + 1] == quotes[k] + 1) {
            empty[size_t(quotes[k])] = 1;
            anyEmpty = true;
        }
    }
    if (!anyEmpty)
        return qmSQL;
    QString blankExpr;
    if (qmDriverId == QLatin1String("DB2") && qmOpSystem == QLatin1String("ZOS"))
        blankExpr = QStringLiteral("TRIM(ASCII_CHR(32))");
    else if (qmDriverId == QLatin1String("ORA"))
        blankExpr = QStringLiteral("(CHR(32))");
    else
        blankExpr = QStringLiteral("TRIM(CHR(32))");
    QString out;
    out.reserve(qmSQL.size() + 16);
    const qsizetype n = qmSQL.size();
    qsizetype i = 0;
    while (i < n) {
        if (!empty[size_t(i)]) {
            out += qmSQL.at(i);
            ++i;
            continue;
        }
        // A run of adjacent empty pairs: every two of them ("''''") give one escaped quote
        // "''", a pair left over gives the empty-text expression.
        int pairs = 0;
        while (i < n && empty[size_t(i)]) {
            ++pairs;
            // Skips both quotes of the pair, since only the first one carries the mark.
            i += 2;
        }
        for (int k = 0; k < pairs / 2; ++k)
            out += QLatin1String("''");
        if (pairs % 2)
            out += blankExpr;
    }
    return out;
}

namespace {
// The concatenation operator and the line feed and carriage return expressions for one database.
struct PackOps {
    QString op, lf, cr;
};
PackOps packOps(const QString &driver, const QString &opSystem)
{
    if (driver == QLatin1String("DB2") && opSystem == QLatin1String("ZOS"))
        return {QStringLiteral("CONCAT"), QStringLiteral("ASCII_CHR(10)"), QStringLiteral("ASCII_CHR(13)")};
    return {QStringLiteral("||"), QStringLiteral("CHR(10)"), QStringLiteral("CHR(13)")};
}
// Builds the text that takes the place of a line break inside a literal: it closes the literal,
// concatenates the character functions and opens the literal again. For CR LF with "||" that is a
// quote, "|| CHR(13) || CHR(10) ||" on a line of its own, and a quote.
QString breakOut(const PackOps &o, bool cr, bool lf)
{
    QString s = QStringLiteral("'\r\n ") + o.op + QLatin1Char(' ');
    if (cr)
        s += o.cr + QLatin1Char(' ') + o.op + QLatin1Char(' ');
    if (lf)
        s += o.lf + QLatin1Char(' ') + o.op;
    else
        s.chop(1);
    // Both branches above end right after the operator; the chop removes the blank that the CR
    // part left behind.
    s += QStringLiteral("\r\n'");
    return s;
}

// Whether the text is a head followed by one literal that runs to its end: the first quote opens
// it, the last character closes it, and every quote between them is doubled.
bool endsWithLiteral(const QString &s, qsizetype &open)
{
    open = s.indexOf(QLatin1Char('\''));
    if (open < 0 || s.size() - 1 <= open || s.back() != QLatin1Char('\''))
        return false;
    for (qsizetype i = open + 1; i < s.size() - 1; ++i) {
        if (s.at(i) == QLatin1Char('\'')) {
            // The limit keeps the closing quote from counting as the second half of a doubled one.
            if (i + 1 < s.size() - 1 && s.at(i + 1) == QLatin1Char('\''))
                ++i;
            else
                return false;
        }
    }
    return true;
}
} // namespace

// Rewrites line breaks as character functions and cuts a long literal into concatenated pieces.
// With a maximum of 4 and "||", 'abcdefgh' becomes 'abc' || 'defg' || 'h': the opening quote
// counts as a unit, so the first piece holds one character less.
QString tmPackageString(const QString &qmValueStr, const QString &qmDriverId, const QString &qmOpSystem,
                        int qmMaxLenStm)
{
    const PackOps o = packOps(qmDriverId, qmOpSystem);
    const QString boCrLf = breakOut(o, true, true);
    const QString boLf = breakOut(o, false, true);
    const QString boCr = breakOut(o, true, false);
    qsizetype open = -1;
    // Without a positive maximum, for a short text, or when the text does not end in one
    // well-formed literal, nothing is cut and only line breaks are rewritten. CR LF is tested
    // first so that its two halves are not handled as separate breaks.
    if (qmMaxLenStm <= 0 || qmValueStr.size() <= qmMaxLenStm || !endsWithLiteral(qmValueStr, open)) {
        QString s = qmValueStr;
        if (s.contains(QLatin1String("\r\n")))
            s.replace(QLatin1String("\r\n"), boCrLf);
        else if (s.contains(QLatin1Char('\n')))
            s.replace(QLatin1Char('\n'), boLf);
        else if (s.contains(QLatin1Char('\r')))
            s.replace(QLatin1Char('\r'), boCr);
        return s;
    }
    // Units: an escaped quote pair, a CR LF pair and a line feed each count as one character and are
    // never split; the text is cut every qmMaxLenStm units, but only inside the literal.
    struct Unit {
        qsizetype from, len;
        char kind; // 0 plain, 1 escaped quote, 2 CR LF, 3 LF
    };
    std::vector<Unit> units;
    units.reserve(size_t(qmValueStr.size()));
    const qsizetype n = qmValueStr.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = qmValueStr.at(i);
        // A doubled quote counts as one unit only after the opening quote and before the closing
        // one, so neither delimiter is absorbed into a pair.
        if (c == QLatin1Char('\'') && i + 1 < n && qmValueStr.at(i + 1) == QLatin1Char('\'') && i > open
            && i + 1 < n - 1) {
            units.push_back({i, 2, 1});
            i += 2;
        } else if (c == QLatin1Char('\r') && i + 1 < n && qmValueStr.at(i + 1) == QLatin1Char('\n')) {
            units.push_back({i, 2, 2});
            i += 2;
        } else if (c == QLatin1Char('\n')) {
            units.push_back({i, 1, 3});
            i += 1;
        } else {
            units.push_back({i, 1, 0});
            i += 1;
        }
    }
    // From here on positions are unit indexes. They differ from character positions as soon as a
    // two-character unit comes earlier, so the opening quote has to be looked up again.
    qsizetype openUnit = 0, lastUnit = qsizetype(units.size()) - 1;
    for (qsizetype u = 0; u < qsizetype(units.size()); ++u)
        if (units[size_t(u)].from == open) {
            openUnit = u;
            break;
        }
    auto emitUnits = [&](QString &out, qsizetype from, qsizetype to) {
        for (qsizetype u = from; u < to; ++u) {
            const Unit &x = units[size_t(u)];
            switch (x.kind) {
            case 1: out += QLatin1String("''"); break;
            case 2: out += boCrLf; break;
            case 3: out += boLf; break;
            default: out += qmValueStr.at(x.from); break;
            }
        }
    };
    QString out;
    qsizetype start = 0;
    bool first = true;
    // Stopping before lastUnit leaves at least one unit of content ahead of the closing quote, so
    // the last piece is never empty.
    for (qsizetype cut = qmMaxLenStm; cut < lastUnit; cut += qmMaxLenStm) {
        if (cut <= openUnit)
            continue; // the head before the literal stays whole
        // Each piece after the first needs its own opening quote; the first one already has it in
        // the source text.
        if (!first)
            out += QLatin1Char('\'');
        emitUnits(out, start, cut);
        out += QStringLiteral("'\r\n") + o.op + QStringLiteral("\r\n");
        start = cut;
        first = false;
    }
    if (!first)
        out += QLatin1Char('\'');
    emitUnits(out, start, qsizetype(units.size()));
    return out;
}

// Decides whether a column name needs double quotes. A name wholly in lower or wholly in upper
// case and without blanks is returned bare; mixed case or a blank leads to quoting, so My Col
// becomes "My Col". Quotes already present are handled first: a"b becomes "a""b".
QString tmSetFieldName(const QString &qmFieldName)
{
    const QString trimmed = sqlTrim(qmFieldName);
    if (trimmed.contains(QLatin1Char('"'))) {
        // Already a quoted identifier: as it is. Otherwise the quotes inside are doubled, so that
        // the name cannot close the identifier early.
        if (trimmed.size() >= 2 && trimmed.startsWith(QLatin1Char('"')) && trimmed.endsWith(QLatin1Char('"'))
            && !trimmed.mid(1, trimmed.size() - 2).replace(QLatin1String("\"\""), QString()).contains(QLatin1Char('"')))
            return trimmed;
        QString inner = trimmed;
        inner.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QLatin1Char('"') + inner + QLatin1Char('"');
    }
    QString lower = qmFieldName.toLower();
    lower.remove(QLatin1Char(' '));
    QString upper = qmFieldName.toUpper();
    upper.remove(QLatin1Char(' '));
    if (qmFieldName == lower)
        return lower;
    if (qmFieldName == upper)
        return upper;
    return QLatin1Char('"') + trimmed + QLatin1Char('"');
}

// Letter case and blanks do not matter: "current date" is looked up as "#CURRENTDATE#". The
// surrounding "#" keep a fragment such as "NUL" from matching, and an empty value gives "##",
// which the list does not contain.
bool tmCheckSpecialKey(const QString &qmSTR)
{
    QString s = sqlTrim(sqlUpper(qmSTR));
    s.remove(QLatin1Char(' '));
    return specialValueKeywords().contains(QLatin1Char('#') + s + QLatin1Char('#'));
}

// The underscore is a word character, so "PLAN" is found in "my plan b" but not in "PLAN_TABLE". A
// token that does not form a valid pattern counts as not found.
bool tmCheckTokenInString(const QString &qmToken, const QString &qmStr)
{
    const QRegularExpression rx(QStringLiteral("\\b") + qmToken + QStringLiteral("\\b"),
                                QRegularExpression::CaseInsensitiveOption);
    if (!rx.isValid())
        return false;
    return rx.match(qmStr).hasMatch();
}

// Tabs and line breaks become blanks too; the length stays the same.
QString tmExeCleanString(const QString &qmStr)
{
    QString s = qmStr;
    for (QChar &c : s)
        if (c.unicode() < 32)
            c = QLatin1Char(' ');
    return s;
}

// Unlike tmExeCleanString this keeps CR and LF, but it also blanks everything above code 128,
// accented letters included. A character stored as a surrogate pair becomes two blanks.
QString tmExeCleanStringExtra(const QString &qmDriverId, const QString &qmStrValue)
{
    Q_UNUSED(qmDriverId);
    QString s = qmStrValue;
    for (QChar &c : s) {
        const char16_t u = c.unicode();
        if (!(u == 10 || u == 13 || (u >= 32 && u <= 128)))
            c = QLatin1Char(' ');
    }
    return s;
}

// Empty pieces are kept, so the position of a value in the list matches its position in the text.
// The split comes before the quotes are looked at, so a separator between quotes still divides.
QStringList tmExeSplitToList(const QString &qmStr, QChar qmSep)
{
    QStringList out;
    for (QString piece : qmStr.split(qmSep, Qt::KeepEmptyParts)) {
        // The size test leaves a piece made of a single quote character alone.
        if (piece.size() > 1 && piece.startsWith(QLatin1Char('"')) && piece.endsWith(QLatin1Char('"')))
            piece = piece.mid(1, piece.size() - 2);
        piece.replace(QLatin1String("<lf>"), QLatin1String("\r\n"));
        out << piece;
    }
    return out;
}

} // namespace pkq
