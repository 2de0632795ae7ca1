/*
 * Turns the text of a parameters file into values and places them in a statement's parameter list.
 * readPackedParamsFile loads the bytes and passes the text to parsePackedParams, which picks the
 * format from the first non-blank character and hands an object to OrderedObjectReader. Each value
 * carries a kind from there on, and applyPackedParams uses it to decide how the value is written
 * as SQL. Syntax errors travel as a reason string and become an exception only in
 * readPackedParamsFile.
 */
#include "run/paramsfile.h"
#include "core/pkqerror.h"
#include "sqltext/sqlparser.h"
#include "sqltext/sqltextutil.h"

#include <QFile>
#include <QRegularExpression>

namespace pkq {

namespace {
// A small reader of one flat JSON object that keeps the members in the order written.
class OrderedObjectReader {
public:
    explicit OrderedObjectReader(const QString &text) : s(text) {}

    // Walks the text once with the cursor i, one member per turn of the loop. Members read before
    // an error stay in values, so the caller has to discard them. Repeated names are kept as
    // separate entries.
    bool read(QList<PackedParam> &values, QString &error)
    {
        skip();
        if (!take(QLatin1Char('{')))
            return fail(error, QStringLiteral("manca '{'"));
        skip();
        if (take(QLatin1Char('}')))
            return true;
        while (true) {
            skip();
            QString key;
            if (!readString(key))
                return fail(error, QStringLiteral("nome di membro atteso alla posizione %1").arg(i));
            skip();
            if (!take(QLatin1Char(':')))
                return fail(error, QStringLiteral("':' atteso alla posizione %1").arg(i));
            skip();
            PackedParam param;
            param.name = key;
            if (!readValue(param))
                return fail(error, QStringLiteral("valore non valido alla posizione %1 (sono ammessi testi, numeri, "
                                                  "true, false e null)")
                                       .arg(i));
            values << param;
            skip();
            // After a comma the loop expects another name, so a trailing comma as in {"a":1,} is
            // an error.
            if (take(QLatin1Char(',')))
                continue;
            if (take(QLatin1Char('}'))) {
                skip();
                if (i < s.size())
                    return fail(error, QStringLiteral("testo dopo la fine dell'oggetto alla posizione %1").arg(i));
                return true;
            }
            return fail(error, QStringLiteral("',' o '}' atteso alla posizione %1").arg(i));
        }
    }

private:
    // Returns false so that a caller can set the reason and leave in one statement.
    bool fail(QString &error, const QString &why)
    {
        error = why;
        return false;
    }
    void skip()
    {
        while (i < s.size() && s.at(i).isSpace())
            ++i;
    }
    // Moves the cursor only on a match, so a caller can try one character and then another at the
    // same place.
    bool take(QChar c)
    {
        if (i < s.size() && s.at(i) == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool readString(QString &out) { return tmReadJsonString(s, i, out); }
    bool readValue(PackedParam &out)
    {
        if (i >= s.size())
            return false;
        const QChar c = s.at(i);
        if (c == QLatin1Char('"')) {
            out.kind = PackedParam::Kind::Text;
            return readString(out.value);
        }
        if (c == QLatin1Char('{') || c == QLatin1Char('['))
            return false; // parameter values are plain values
        const qsizetype start = i;
        // The word runs up to a blank, "," or "}" and is judged as a whole: 12abc is refused
        // rather than read as 12, and a missing value gives an empty word that fails the number
        // test.
        while (i < s.size() && !s.at(i).isSpace() && s.at(i) != QLatin1Char(',') && s.at(i) != QLatin1Char('}'))
            ++i;
        const QString word = s.mid(start, i - start);
        out.kind = PackedParam::Kind::Other;
        if (word == QLatin1String("null")) {
            out.value.clear();
            return true;
        }
        if (word == QLatin1String("true") || word == QLatin1String("false")) {
            out.value = word;
            return true;
        }
        // A JSON number: digits with an optional sign, fraction and exponent (no hexadecimal, no
        // infinity), kept as written.
        static const QRegularExpression number(QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?$"));
        // -0.5e3 passes, while 007, +1 and .5 do not.
        if (!number.match(word).hasMatch())
            return false;
        out.kind = PackedParam::Kind::Number;
        out.value = word;
        return true;
    }

    // A copy, not a reference: the caller hands over a temporary (the object cut out of the file's text)
    // that ends before reading starts.
    const QString s;
    // Cursor shared by all the methods; error messages report it as a zero-based position in the
    // trimmed text.
    qsizetype i = 0;
};
} // namespace

PackedParams parsePackedParams(const QString &text, QString *error)
{
    PackedParams p;
    const QString t = text.trimmed();
    QString why;
    if (t.startsWith(QLatin1Char('{'))) {
        // The whole text is the object: a "}" inside a value does not end it, and nothing may
        // follow it.
        p.json = true;
        OrderedObjectReader reader(t);
        // A failed read leaves no values at all, though json stays true.
        if (!reader.read(p.params, why))
            p.params.clear();
    } else if (t.startsWith(QLatin1Char('['))) {
        why = QStringLiteral("un array non è ammesso, serve un oggetto {\"&CODICE\": valore, ...}");
    } else {
        // Empty pieces count, so that positions hold: "10;;20" gives three values, the second
        // empty, and an empty text gives one empty value. Blanks around inner pieces are kept.
        for (const QString &v : t.split(QLatin1Char(';')))
            p.params << PackedParam{QString(), v, PackedParam::Kind::Listed};
    }
    // Written on success too, as an empty string, so the caller can test it without clearing it
    // first.
    if (error)
        *error = why;
    return p;
}

void applyPackedParams(const PackedParams &qmParams, const QStringList &qmCodes, QStringList &qmValues,
                       const QString &qmDriverId)
{
    while (qmValues.size() < qmCodes.size())
        qmValues << QString();
    // Listed and Number values go in unchanged; Text and Other are converted for the driver.
    auto sqlOf = [&](const PackedParam &param) {
        switch (param.kind) {
        case PackedParam::Kind::Text: return tmTextLiteral(param.value, qmDriverId);
        case PackedParam::Kind::Number:
        case PackedParam::Kind::Listed: return param.value;
        case PackedParam::Kind::Other: return tmAutoFillParm(param.value, qmDriverId);
        }
        return param.value;
    };
    // Marks the parameters already given a value by this call, whatever they held before.
    QList<bool> set(qmCodes.size(), false);
    QList<const PackedParam *> unnamed;
    // Named members are all placed before any other value, so one without a match cannot take a
    // parameter that a later member names.
    for (const PackedParam &param : qmParams.params) {
        int at = -1;
        // A code already set is passed over, so a repeated name goes to the next equal code or,
        // failing that, joins the unmatched values.
        if (qmParams.json && !param.name.trimmed().isEmpty())
            for (int k = 0; k < qmCodes.size(); ++k)
                if (!set.at(k) && qmCodes.at(k).trimmed().compare(param.name.trimmed(), Qt::CaseInsensitive) == 0) {
                    at = k;
                    break;
                }
        if (at < 0) {
            // The pointers refer to elements of qmParams, which is not changed during the call.
            unnamed << &param;
            continue;
        }
        qmValues[at] = sqlOf(param);
        set[at] = true;
    }
    int next = 0;
    for (const PackedParam *param : unnamed) {
        // With codes &A, &B, &C and members "&B":2, "X":1, the first pass sets &B to 2, then 1
        // goes to &A; &C keeps the value it had.
        while (next < qmCodes.size() && set.at(next))
            ++next;
        // Values left over once every parameter is set are dropped without an error.
        if (next >= qmCodes.size())
            break;
        qmValues[next] = sqlOf(*param);
        set[next] = true;
    }
}

PackedParams readPackedParamsFile(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw PkqError(QStringLiteral("File parametri [") + fileName + QStringLiteral("] non valido: ")
                       + f.errorString());
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QString error;
    PackedParams p = parsePackedParams(QString::fromUtf8(bytes), &error);
    // Only the JSON forms can give a reason here; a ";" list is accepted whatever it holds.
    if (!error.isEmpty())
        throw PkqError(QStringLiteral("File parametri [") + fileName + QStringLiteral("] non valido: ") + error);
    return p;
}

} // namespace pkq
