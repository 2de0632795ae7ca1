#include "run/paramsfile.h"
#include "core/pkqerror.h"

#include <QFile>

namespace pkq {

namespace {
// A small reader of one flat JSON object that keeps the members in the order written.
class OrderedObjectReader {
public:
    explicit OrderedObjectReader(const QString &text) : s(text) {}

    bool read(QStringList &values, QString &error)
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
            QString value;
            if (!readValue(value))
                return fail(error, QStringLiteral("valore non valido alla posizione %1").arg(i));
            values << value;
            skip();
            if (take(QLatin1Char(',')))
                continue;
            if (take(QLatin1Char('}')))
                return true;
            return fail(error, QStringLiteral("',' o '}' atteso alla posizione %1").arg(i));
        }
    }

private:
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
    bool take(QChar c)
    {
        if (i < s.size() && s.at(i) == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool readString(QString &out)
    {
        if (!take(QLatin1Char('"')))
            return false;
        while (i < s.size()) {
            const QChar c = s.at(i++);
            if (c == QLatin1Char('"'))
                return true;
            if (c != QLatin1Char('\\')) {
                out += c;
                continue;
            }
            if (i >= s.size())
                return false;
            const QChar e = s.at(i++);
            switch (e.unicode()) {
            case '"': out += QLatin1Char('"'); break;
            case '\\': out += QLatin1Char('\\'); break;
            case '/': out += QLatin1Char('/'); break;
            case 'b': out += QChar(8); break;
            case 'f': out += QChar(12); break;
            case 'n': out += QLatin1Char('\n'); break;
            case 'r': out += QLatin1Char('\r'); break;
            case 't': out += QLatin1Char('\t'); break;
            case 'u': {
                if (i + 4 > s.size())
                    return false;
                bool ok = false;
                const uint code = s.mid(i, 4).toUInt(&ok, 16);
                if (!ok)
                    return false;
                out += QChar(char16_t(code));
                i += 4;
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    bool readValue(QString &out)
    {
        if (i >= s.size())
            return false;
        const QChar c = s.at(i);
        if (c == QLatin1Char('"'))
            return readString(out);
        if (c == QLatin1Char('{') || c == QLatin1Char('['))
            return false; // parameter values are plain values
        const int start = i;
        while (i < s.size() && !s.at(i).isSpace() && s.at(i) != QLatin1Char(',') && s.at(i) != QLatin1Char('}'))
            ++i;
        const QString word = s.mid(start, i - start);
        if (word == QLatin1String("null")) {
            out.clear();
            return true;
        }
        if (word == QLatin1String("true") || word == QLatin1String("false")) {
            out = word;
            return true;
        }
        bool ok = false;
        word.toDouble(&ok);
        if (!ok)
            return false;
        out = word;
        return true;
    }

    // A copy, not a reference: the caller hands over a temporary (the object cut out of the file's text)
    // that ends before reading starts.
    const QString s;
    int i = 0;
};
} // namespace

PackedParams parsePackedParams(const QString &text, QString *error)
{
    PackedParams p;
    const QString t = text.trimmed();
    const int open = t.indexOf(QLatin1Char('{'));
    const int close = open < 0 ? -1 : t.indexOf(QLatin1Char('}'), open);
    if (open >= 0 && close >= 0) {
        p.autoFill = true;
        QString why;
        OrderedObjectReader reader(t.mid(open, close - open + 1));
        if (!reader.read(p.values, why) && error)
            *error = why;
        return p;
    }
    p.autoFill = false;
    p.values = t.split(QLatin1Char(';'));
    return p;
}

PackedParams readPackedParamsFile(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw PkqError(QStringLiteral("File parametri [") + fileName + QStringLiteral("] non valido: ") + f.errorString());
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QString error;
    PackedParams p = parsePackedParams(QString::fromUtf8(bytes), &error);
    if (!error.isEmpty())
        throw PkqError(QStringLiteral("File parametri [") + fileName + QStringLiteral("] non valido: ") + error);
    return p;
}

} // namespace pkq
