// The spreadsheet layer's shared rules: cell texts, sheet names, number formats, date serials.
#include "export/spreadsheet/spreadsheet.h"

#include <QTimeZone>

#include <cmath>

namespace pkq {

// ---- cells ---------------------------------------------------------------------------------
XlsxCell XlsxCell::fromNumber(double v)
{
    XlsxCell c;
    c.type = XlsxCellType::Number;
    c.number = v;
    return c;
}

XlsxCell XlsxCell::fromText(const QString &v)
{
    XlsxCell c;
    c.type = XlsxCellType::Text;
    c.text = v;
    return c;
}

XlsxCell XlsxCell::fromBoolean(bool v)
{
    XlsxCell c;
    c.type = XlsxCellType::Boolean;
    c.number = v ? 1 : 0;
    return c;
}

XlsxCell XlsxCell::fromDateTime(const QDateTime &v)
{
    XlsxCell c;
    c.type = XlsxCellType::Date;
    c.dateTime = QDateTime(v.date(), v.time(), Qt::UTC);
    c.number = xlsxDateTimeToSerial(c.dateTime);
    return c;
}

XlsxCell XlsxCell::fromDate(const QDate &v) { return fromDateTime(QDateTime(v, QTime(0, 0), Qt::UTC)); }

QString XlsxCell::toText(QChar qmDecimalSeparator) const
{
    switch (type) {
    case XlsxCellType::Empty: return QString();
    case XlsxCellType::Text:
    case XlsxCellType::Error: return text;
    case XlsxCellType::Boolean: return number != 0 ? QStringLiteral("True") : QStringLiteral("False");
    case XlsxCellType::Number: {
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15)
            return QString::number(qint64(number));
        QString s = QString::number(number, 'g', 15).toUpper();
        if (qmDecimalSeparator != QLatin1Char('.'))
            s.replace(QLatin1Char('.'), qmDecimalSeparator);
        return s;
    }
    case XlsxCellType::Date: {
        const QTime t = dateTime.time();
        const bool hasTime = t != QTime(0, 0);
        const bool timeOnly = number >= 0 && number < 1;
        if (timeOnly)
            return t.toString(QStringLiteral("HH:mm:ss"));
        QString s = dateTime.date().toString(QStringLiteral("dd.MM.yyyy"));
        if (hasTime)
            s += QLatin1Char(' ') + t.toString(QStringLiteral("HH:mm:ss"));
        return s;
    }
    }
    return QString();
}

// ---- sheet names ---------------------------------------------------------------------------
static bool isForbiddenSheetChar(QChar c)
{
    switch (c.unicode()) {
    case '\\':
    case '/':
    case '?':
    case '*':
    case '[':
    case ']':
    case ':':
    case '\'': return true;
    default: return false;
    }
}

static QString cutToLength(const QString &s, int length)
{
    if (s.size() <= length)
        return s;
    // Never split a surrogate pair.
    if (s.at(length - 1).isHighSurrogate())
        return s.left(length - 1);
    return s.left(length);
}

QString tmCleanSheetName(const QString &qmTitle)
{
    QString s;
    s.reserve(qmTitle.size());
    for (QChar c : qmTitle)
        if (!isForbiddenSheetChar(c))
            s.append(c);
    s = cutToLength(s.trimmed(), xlsxMaxSheetName);
    if (s.trimmed().isEmpty())
        return QStringLiteral("Foglio1");
    return s;
}

bool xlsxIsValidSheetName(const QString &qmName)
{
    if (qmName.isEmpty() || qmName.size() > xlsxMaxSheetName)
        return false;
    for (QChar c : qmName)
        if (isForbiddenSheetChar(c))
            return false;
    return true;
}

// ---- number formats ------------------------------------------------------------------------
QString xlsxFileNumberFormat(const QString &qmFormat, QChar qmDecimalSeparator, QChar qmThousandSeparator)
{
    const QString trimmed = qmFormat.trimmed();
    if (trimmed.isEmpty() || trimmed.compare(QLatin1String("Standard"), Qt::CaseInsensitive) == 0
        || trimmed.compare(QLatin1String("Generale"), Qt::CaseInsensitive) == 0
        || trimmed.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("General");
    if (qmDecimalSeparator != QLatin1Char(','))
        return qmFormat;
    // Regional form with "," decimals: swap the two separators outside literal parts.
    QString out;
    out.reserve(qmFormat.size());
    bool quoted = false;
    int bracket = 0;
    for (int i = 0; i < qmFormat.size(); ++i) {
        const QChar c = qmFormat.at(i);
        if (quoted) {
            out.append(c);
            if (c == QLatin1Char('"'))
                quoted = false;
            continue;
        }
        if (bracket) {
            out.append(c);
            if (c == QLatin1Char(']'))
                --bracket;
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            out.append(c);
        } else if (c == QLatin1Char('[')) {
            ++bracket;
            out.append(c);
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            out.append(c);
            if (i + 1 < qmFormat.size())
                out.append(qmFormat.at(++i));
        } else if (c == QLatin1Char(',')) {
            out.append(QLatin1Char('.'));
        } else if (c == qmThousandSeparator || c == QLatin1Char('.')) {
            out.append(QLatin1Char(','));
        } else {
            out.append(c);
        }
    }
    return out;
}

bool xlsxIsDateFormatId(int qmNumFmtId)
{
    return (qmNumFmtId >= 14 && qmNumFmtId <= 22) || (qmNumFmtId >= 27 && qmNumFmtId <= 36)
           || (qmNumFmtId >= 45 && qmNumFmtId <= 47) || (qmNumFmtId >= 50 && qmNumFmtId <= 58);
}

bool xlsxIsDateFormat(const QString &qmFileFormat)
{
    const QString f = qmFileFormat.trimmed();
    if (f.isEmpty() || f.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0
        || f.compare(QLatin1String("Standard"), Qt::CaseInsensitive) == 0 || f == QLatin1String("@"))
        return false;
    // First section only, without literal texts, escapes, paddings and bracketed colours or
    // locales; elapsed-time brackets ([h], [mm], [ss]) count as time.
    bool quoted = false;
    for (int i = 0; i < f.size(); ++i) {
        const QChar c = f.at(i);
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            continue;
        }
        switch (c.toLower().unicode()) {
        case '"': quoted = true; break;
        case '\\':
        case '_':
        case '*': ++i; break;
        case ';': return false;
        case '[': {
            const int end = f.indexOf(QLatin1Char(']'), i);
            if (end < 0)
                return false;
            const QString inner = f.mid(i + 1, end - i - 1).toLower();
            if (!inner.isEmpty() && (inner.count(inner.at(0)) == inner.size())
                && (inner.at(0) == QLatin1Char('h') || inner.at(0) == QLatin1Char('m')
                    || inner.at(0) == QLatin1Char('s')))
                return true;
            i = end;
            break;
        }
        case 'd':
        case 'm':
        case 'y':
        case 'h':
        case 's': return true;
        default: break;
        }
    }
    return false;
}

QString xlsxBuiltinNumberFormat(int qmNumFmtId)
{
    switch (qmNumFmtId) {
    case 1: return QStringLiteral("0");
    case 2: return QStringLiteral("0.00");
    case 3: return QStringLiteral("#,##0");
    case 4: return QStringLiteral("#,##0.00");
    case 5: return QStringLiteral("$#,##0_);($#,##0)");
    case 6: return QStringLiteral("$#,##0_);[Red]($#,##0)");
    case 7: return QStringLiteral("$#,##0.00_);($#,##0.00)");
    case 8: return QStringLiteral("$#,##0.00_);[Red]($#,##0.00)");
    case 9: return QStringLiteral("0%");
    case 10: return QStringLiteral("0.00%");
    case 11: return QStringLiteral("0.00E+00");
    case 12: return QStringLiteral("# ?/?");
    case 13: return QStringLiteral("# ?\?/?\?"); // "# ??/??", written so that it cannot read as a trigraph
    case 14: return QStringLiteral("m/d/yyyy");
    case 15: return QStringLiteral("d-mmm-yy");
    case 16: return QStringLiteral("d-mmm");
    case 17: return QStringLiteral("mmm-yy");
    case 18: return QStringLiteral("h:mm AM/PM");
    case 19: return QStringLiteral("h:mm:ss AM/PM");
    case 20: return QStringLiteral("h:mm");
    case 21: return QStringLiteral("h:mm:ss");
    case 22: return QStringLiteral("m/d/yyyy h:mm");
    case 37: return QStringLiteral("#,##0_);(#,##0)");
    case 38: return QStringLiteral("#,##0_);[Red](#,##0)");
    case 39: return QStringLiteral("#,##0.00_);(#,##0.00)");
    case 40: return QStringLiteral("#,##0.00_);[Red](#,##0.00)");
    case 41: return QStringLiteral("_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)");
    case 42: return QStringLiteral("_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)");
    case 43: return QStringLiteral("_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)");
    case 44: return QStringLiteral("_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"??_);_(@_)");
    case 45: return QStringLiteral("mm:ss");
    case 46: return QStringLiteral("[h]:mm:ss");
    case 47: return QStringLiteral("mm:ss.0");
    case 48: return QStringLiteral("##0.0E+0");
    case 49: return QStringLiteral("@");
    default:
        // East Asian date formats have no fixed text: report them as a date.
        if (xlsxIsDateFormatId(qmNumFmtId))
            return QStringLiteral("m/d/yyyy");
        return QString();
    }
}

// ---- dates ---------------------------------------------------------------------------------
static qint64 julianOf(int y, int m, int d) { return QDate(y, m, d).toJulianDay(); }

double xlsxDateTimeToSerial(const QDateTime &qmValue, bool qmDate1904)
{
    const QDate date = qmValue.date();
    const QTime time = qmValue.time();
    double days;
    if (qmDate1904) {
        days = double(date.toJulianDay() - julianOf(1904, 1, 1));
    } else {
        days = double(date.toJulianDay() - julianOf(1899, 12, 30));
        // Serials before 1 March 1900 are one less: the 1900 system counts a 29 February 1900.
        if (date < QDate(1900, 3, 1))
            days -= 1;
    }
    return days + (time.isValid() ? time.msecsSinceStartOfDay() / 86400000.0 : 0.0);
}

QDateTime xlsxSerialToDateTime(double qmSerial, bool qmDate1904)
{
    if (!std::isfinite(qmSerial))
        return QDateTime();
    double dayPart = std::floor(qmSerial);
    qint64 ms = std::llround((qmSerial - dayPart) * 86400000.0);
    if (ms >= 86400000) {
        ms -= 86400000;
        dayPart += 1;
    }
    qint64 julian;
    if (qmDate1904)
        julian = julianOf(1904, 1, 1) + qint64(dayPart);
    else if (dayPart < 61)
        julian = julianOf(1899, 12, 31) + qint64(dayPart); // 60, the 29 February, gives 1 March
    else
        julian = julianOf(1899, 12, 30) + qint64(dayPart);
    if (!qmDate1904 && dayPart < 1)
        julian = julianOf(1899, 12, 30); // a time without a date
    return QDateTime(QDate::fromJulianDay(julian), QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::UTC);
}

QString xlsxColumnName(int qmColumn)
{
    QString s;
    int n = qmColumn + 1;
    while (n > 0) {
        const int r = (n - 1) % 26;
        s.prepend(QChar(char16_t('A' + r)));
        n = (n - 1) / 26;
    }
    return s;
}

} // namespace pkq
