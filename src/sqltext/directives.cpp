/*
 * Reads CRVN_ directives out of query text, line by line, and fills a SpecialCommands with what
 * they set. Each line is first run through tmExtractSpecialChangeValue, which puts in the date
 * placeholders and then, in repeated passes of replaceDelimited, the parameter codes. The
 * directive words are looked for in the raw line, while their values come from the substituted
 * one. The overloads without a moment take the current time once and pass it on, so all lines of a
 * text share it.
 */
#include "sqltext/directives.h"
#include "sqltext/formatsettings.h"
#include "sqltext/sqltextutil.h"

#include <algorithm>

namespace pkq {

namespace {
// One pass of one code: occurrences found in the upper-cased text, bounded by directive
// delimiters, replaced in the text itself; the search goes on after the inserted value.
QString replaceDelimited(const QString &text, const QString &code, const QString &value, bool &changed)
{
    // An empty code would be found at every position without moving pos on, and the loop would not
    // end.
    if (code.isEmpty())
        return text;
    // Positions found in the upper-cased copy are used in text itself, which relies on sqlUpper
    // keeping the length.
    const QString upper = sqlUpper(text);
    QString out;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    bool any = false;
    while (true) {
        const qsizetype p = upper.indexOf(code, pos);
        if (p < 0)
            break;
        // Directly after a replacement or a skipped character, the left neighbour is the last
        // character written to out, not what stood in text; text decides only while out is still
        // empty.
        bool before;
        if (p > pos)
            before = isDirectiveDelimiter(text.at(p - 1));
        else
            before =
                out.isEmpty() ? (p == 0 || isDirectiveDelimiter(text.at(p - 1))) : isDirectiveDelimiter(out.back());
        const bool after = p + code.size() >= n || isDirectiveDelimiter(text.at(p + code.size()));
        if (before && after) {
            out += QStringView(text).mid(pos, p - pos);
            out += value;
            pos = p + code.size();
            any = true;
        } else {
            // Only the first character of a hit that is not delimited is passed over, so an
            // occurrence overlapping it can still be found.
            out += QStringView(text).mid(pos, p + 1 - pos);
            pos = p + 1;
        }
    }
    if (!any)
        return text;
    out += QStringView(text).mid(pos);
    // A code replaced by itself does not count as a change; otherwise the caller would go on with
    // passes that do nothing.
    if (out != text)
        changed = true;
    return out;
}
} // namespace

QString tmExtractSpecialChangeValue(const QString &qmStringValue, const QStringList &qmParmCod,
                                    const QStringList &qmParmValue, const QDateTime &qmNow)
{
    const QChar ts = zptFormatLocalSettings().timeSeparator;
    const QDate d = qmNow.date();
    const QTime t = qmNow.time();
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const QString date = two(d.day()) + QLatin1Char('.') + two(d.month()) + QLatin1Char('.')
                         + QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
    // The placeholders below cut both texts by position, so the layout is fixed: from
    // "05.03.2024", mid(3, 2) gives "03" and mid(8, 2) gives "24".
    const QString time = two(t.hour()) + ts + two(t.minute()) + ts + two(t.second());
    QString s = qmStringValue;
    s.replace(QLatin1String("#Data#"), date);
    s.replace(QLatin1String("#Ora#"), time.left(5));
    s.replace(QLatin1String("#yyyy#"), date.mid(6, 4));
    s.replace(QLatin1String("#yy#"), date.mid(8, 2));
    s.replace(QLatin1String("#mm#"), date.mid(3, 2));
    s.replace(QLatin1String("#dd#"), date.left(2));
    s.replace(QLatin1String("#hh#"), time.left(2));
    s.replace(QLatin1String("#nn#"), time.mid(3, 2));
    s.replace(QLatin1String("#ss#"), time.mid(6, 2));
    // Values may bring in further codes, so the passes repeat while they change the text; values
    // holding their own code would repeat without end and grow the text at every pass, hence
    // the bounds on passes and on growth.
    const qsizetype maxSize = std::max<qsizetype>(kMaxDirectiveValueGrowth * s.size(), 65536);
    bool tooLong = false;
    for (int pass = 0; pass < kMaxDirectiveSubstitutionPasses && !tooLong && s.contains(QLatin1Char('&')); ++pass) {
        bool changed = false;
        for (qsizetype i = 0; i < qmParmCod.size() && !tooLong; ++i) {
            // Codes and values are paired by position; a code beyond the end of the values is
            // replaced by nothing.
            const QString value = i < qmParmValue.size() ? sqlTrim(qmParmValue.at(i)) : QString();
            s = replaceDelimited(s, sqlTrim(qmParmCod.at(i)), value, changed);
            // Checked after each code, so the text may pass the limit by one code's replacements;
            // it is not cut back, the passes just stop.
            tooLong = s.size() > maxSize;
        }
        // With &B = 5 listed before &A = &B, the text "&A" becomes "&B" in the first pass and "5"
        // in the second.
        if (!changed)
            break;
    }
    // Done last, so quotes brought in by parameter values go as well.
    s.remove(QLatin1Char('\''));
    return s;
}

QString tmExtractSpecialChangeValue(const QString &qmStringValue, const QStringList &qmParmCod,
                                    const QStringList &qmParmValue)
{
    return tmExtractSpecialChangeValue(qmStringValue, qmParmCod, qmParmValue, QDateTime::currentDateTime());
}

namespace {
// "SRC DST;" gives source "SRC" and target "DST"; a single word is the target and empties the
// source. Only the target loses its semicolons.
void splitSourceTarget(const QString &rest, QString &source, QString &target)
{
    const QString t = sqlTrim(rest);
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    if (blank < 0) {
        source.clear();
        target = t;
    } else {
        source = t.left(blank);
        target = sqlTrim(t.mid(blank + 1));
    }
    target.remove(QLatin1Char(';'));
}
} // namespace

void tmExtractSpecialCommandFromSQL(const QString &qmStmtSQL, const QStringList &qmParmCod,
                                    const QStringList &qmParmValue, SpecialCommands &io, const QDateTime &qmNow)
{
    QStringList to, cc, bcc, body;
    QString subject = io.qmMailSubject, target = io.qmTargetFile, from = io.qmFromVirtual, toTable = io.qmToTable;
    bool inBody = false, autoOff = false, noDb = false;
    for (const QString &rawLine : sqlSplitLines(qmStmtSQL)) {
        // Keywords are looked for in the line as written, so that a parameter value cannot turn
        // into a directive; the values come from the substituted line.
        const QString upper = sqlUpper(rawLine);
        QString line = tmExtractSpecialChangeValue(rawLine, qmParmCod, qmParmValue, qmNow);
        // Removes the word from the substituted line, so each later check on the same line works
        // on what is left.
        auto take = [&](const char *kw) {
            const QLatin1String k(kw);
            if (!upper.contains(k))
                return false;
            line.remove(k, Qt::CaseInsensitive);
            return true;
        };
        if (take("CRVN_MAILADDRESSTO"))
            to << sqlTrim(line);
        if (take("CRVN_MAILADDRESSCC"))
            cc << sqlTrim(line);
        if (take("CRVN_MAILADDRESSBCC"))
            bcc << sqlTrim(line);
        if (take("CRVN_MAILBODY")) {
            QString b = line;
            // Only the one blank separating the word from its text is dropped, so further
            // indentation stays; a bare directive adds an empty body line.
            if (b.size() > 1 && b.at(0) == QLatin1Char(' '))
                b.remove(0, 1);
            body << sqlTrimRight(b);
        }
        if (take("CRVN_MAILSUBJECT"))
            subject = sqlTrim(line);
        if (take("CRVN_FILETARGET"))
            target = sqlTrim(line);
        if (take("CRVN_DOWNLOADFROMVIRTUAL"))
            splitSourceTarget(line, from, toTable);
        if (take("CRVN_VTABFUNCTION")) {
            splitSourceTarget(line, from, toTable);
            toTable.remove(QLatin1Char('"'));
            // Ends the whole reading: later lines, and the switches tested below for this line,
            // are not looked at.
            break;
        }
        if (take("CRVN_INBODYATTACHED"))
            inBody = true;
        if (take("CRVN_AUTOCHECKPARMOFF"))
            autoOff = true;
        if (take("CRVN_NODBCONNECTION"))
            noDb = true;
    }
    io.qmMailAddressTo = to;
    io.qmMailAddressCC = cc;
    io.qmMailAddressBCC = bcc;
    io.qmMailBody = body;
    io.qmMailSubject = subject;
    io.qmTargetFile = target;
    io.qmFromVirtual = from;
    io.qmToTable = toTable;
    io.qmInBodyAttached = inBody;
    io.qmAutoCheckparmOff = autoOff;
    io.qmNoDBConnection = noDb;
}

void tmExtractSpecialCommandFromSQL(const QString &qmStmtSQL, const QStringList &qmParmCod,
                                    const QStringList &qmParmValue, SpecialCommands &io)
{
    tmExtractSpecialCommandFromSQL(qmStmtSQL, qmParmCod, qmParmValue, io, QDateTime::currentDateTime());
}

} // namespace pkq
