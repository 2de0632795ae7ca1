// The XML of sheet cells, written the same way by the new workbook's writer and by the append to an
// existing one, and the pieces of package handling both share.
#include "export/spreadsheet/spreadsheet_p.h"

#include "core/pkqerror.h"

#include <QFileInfo>
#include <QTemporaryFile>

#include <cctype>
#include <charconv>
#include <cmath>

namespace pkq {

namespace xlsxpart {

// Finds the first start tag with this local name at or after from, whatever its namespace prefix;
// a result left at its defaults means none. The prefix keeps its colon, so "<x:row r=..." searched
// for "row" gives start 0 and prefix "x:", ready to be put before the names of new elements. It is
// a plain byte search, not a parse, so each hit has to be proved a tag by the bytes around it.
StartTag findStartTag(const QByteArray &bytes, const QByteArray &local, qsizetype from)
{
    auto nameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    };
    for (qsizetype at = bytes.indexOf(local, from); at >= 0; at = bytes.indexOf(local, at + 1)) {
        const qsizetype after = at + local.size();
        // Later hits would end even further on, so the search can stop here.
        if (after >= bytes.size())
            return {};
        // The name must end here, or "row" would also match the beginning of "rowBreaks".
        const char next = bytes.at(after);
        if (next != ' ' && next != '\t' && next != '\r' && next != '\n' && next != '/' && next != '>')
            continue;
        qsizetype open = at;
        QByteArray prefix;
        if (open > 0 && bytes.at(open - 1) == ':') {
            qsizetype first = open - 1;
            while (first > 0 && nameChar(bytes.at(first - 1)))
                --first;
            // A colon with no name before it is no prefix.
            if (first == open - 1)
                continue;
            prefix = bytes.mid(first, open - first);
            open = first;
        }
        // This also turns down end tags, where the byte before the name or prefix is "/".
        if (open == 0 || bytes.at(open - 1) != '<')
            continue;
        const qsizetype close = bytes.indexOf('>', after);
        if (close < 0)
            return {};
        StartTag tag;
        tag.start = open - 1;
        tag.end = close + 1;
        tag.prefix = prefix;
        tag.empty = bytes.at(close - 1) == '/';
        return tag;
    }
    return {};
}

// The callers have no path of their own after a failure: they count on this call not returning.
void raiseWriteFailed(const QString &reason)
{
    tmRaiseErrorMessage(QStringLiteral("Impossibile generare file con MS Excel.") + QStringLiteral("\r\n") + reason);
}

// The name template for QTemporaryFile, which replaces the XXXXXX. Only the last extension is
// dropped: "/d/Report.v2.xlsx" with the suffix ".tmp" gives "/d/.Report.v2.XXXXXX.tmp".
QString fileBesidePattern(const QString &qmTarget, const QString &qmSuffix)
{
    const QFileInfo info(qmTarget);
    return info.absolutePath() + QStringLiteral("/.") + info.completeBaseName() + QStringLiteral(".XXXXXX") + qmSuffix;
}

QString reserveFileBeside(const QString &qmTarget, const QString &qmSuffix)
{
    QTemporaryFile reserve(fileBesidePattern(qmTarget, qmSuffix));
    // The file must outlive this object, since its existence is what holds the name. From here on
    // the caller owns it, and has to replace or delete it.
    reserve.setAutoRemove(false);
    if (!reserve.open())
        raiseWriteFailed(QStringLiteral("Cartella di destinazione [%1] non accessibile in scrittura: %2")
                             .arg(QFileInfo(qmTarget).absolutePath(), reserve.errorString()));
    return reserve.fileName();
}

// Reads the whole entry the archive is positioned on into memory, unpacked. The caller must have
// located the entry first; the part name serves only the messages.
QByteArray readCurrentEntry(unzFile in, const QString &qmPartName)
{
    if (unzOpenCurrentFile(in) != UNZ_OK)
        raiseWriteFailed(QStringLiteral("Parte [%1] non leggibile.").arg(qmPartName));
    QByteArray bytes;
    QByteArray buf(64 * 1024, Qt::Uninitialized);
    // Zero is the end of the entry, a negative count an error; a short read is neither and just
    // goes round again.
    for (int n; (n = unzReadCurrentFile(in, buf.data(), int(buf.size()))) != 0;) {
        if (n < 0) {
            unzCloseCurrentFile(in);
            raiseWriteFailed(QStringLiteral("Parte [%1] danneggiata (errore %2).").arg(qmPartName).arg(n));
        }
        bytes.append(buf.constData(), n);
    }
    if (unzCloseCurrentFile(in) != UNZ_OK) // the checksum did not match
        raiseWriteFailed(QStringLiteral("Parte [%1] danneggiata.").arg(qmPartName));
    return bytes;
}

// Copies the entry without unpacking it: both sides are opened in raw mode, so the compressed
// bytes pass through unchanged. The archive must be positioned on the entry that info describes,
// because the sizes and the checksum written come from there.
void copyEntryRaw(unzFile in, zipFile out, const unz_file_info64 &info, const QByteArray &name)
{
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(in, &method, &level, 1) != UNZ_OK)
        raiseWriteFailed(QStringLiteral("Parte [%1] non leggibile.").arg(QString::fromUtf8(name)));
    zip_fileinfo zi{};
    zi.dosDate = info.dosDate;
    zi.internal_fa = info.internal_fa;
    zi.external_fa = info.external_fa;
    // The plain zip header has 32 bits for a size, and 0xFFFFFFFF itself is the mark for "see the
    // zip64 field", so that value already needs zip64.
    const int zip64 = info.uncompressed_size >= 0xFFFFFFFFull || info.compressed_size >= 0xFFFFFFFFull ? 1 : 0;
    if (zipOpenNewFileInZip2_64(out, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, method, level, 1, zip64)
        != ZIP_OK)
        raiseWriteFailed(QStringLiteral("Parte [%1] non copiata.").arg(QString::fromUtf8(name)));
    QByteArray buf(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const int n = unzReadCurrentFile(in, buf.data(), int(buf.size()));
        if (n < 0)
            raiseWriteFailed(
                QStringLiteral("Parte [%1] danneggiata (errore %2).").arg(QString::fromUtf8(name)).arg(n));
        if (n == 0)
            break;
        if (zipWriteInFileInZip(out, buf.constData(), unsigned(n)) != ZIP_OK)
            raiseWriteFailed(QStringLiteral("Parte [%1] non copiata.").arg(QString::fromUtf8(name)));
    }
    unzCloseCurrentFile(in);
    // The output has seen only compressed bytes and cannot work out the original size or checksum,
    // so they are handed over from the source entry.
    if (zipCloseFileInZipRaw64(out, info.uncompressed_size, info.crc) != ZIP_OK)
        raiseWriteFailed(QStringLiteral("Parte [%1] non copiata.").arg(QString::fromUtf8(name)));
}

} // namespace xlsxpart

namespace {

// Bytes gathered on the stack and appended to the string in runs.
class Appender {
public:
    // Holds a reference: the string must outlive the appender, and anything added to it directly
    // while bytes are still waiting here would land ahead of them.
    explicit Appender(std::string &out) : m_out(out) {}
    ~Appender() { flush(); }
    void put(char c)
    {
        if (m_used == sizeof m_buf)
            flush();
        m_buf[m_used++] = c;
    }
    void put(std::string_view s)
    {
        if (s.empty())
            return; // (an empty prefix has no bytes at all)
        if (m_used + s.size() > sizeof m_buf)
            flush();
        // A run longer than the buffer goes straight to the string. The test above has flushed by
        // then, so the order holds.
        if (s.size() > sizeof m_buf) {
            m_out.append(s);
            return;
        }
        std::memcpy(m_buf + m_used, s.data(), s.size());
        m_used += s.size();
    }
    void flush()
    {
        m_out.append(m_buf, m_used);
        m_used = 0;
    }

private:
    std::string &m_out;
    char m_buf[512];
    size_t m_used = 0;
};

constexpr char kHex[] = "0123456789ABCDEF";

// Writes a UTF-16 unit in the spreadsheet's own escape form, four hex digits between "_x" and "_":
// a carriage return becomes "_x000D_".
void putEscape(Appender &a, char16_t u)
{
    const char e[7] = {'_', 'x', kHex[(u >> 12) & 15], kHex[(u >> 8) & 15], kHex[(u >> 4) & 15], kHex[u & 15], '_'};
    a.put(std::string_view(e, 7));
}

// Writes the code point as UTF-8, in one to four bytes: U+00E8 takes the second branch and gives
// C3 A8. Surrogates must be joined or replaced before the call, as nothing here checks for them.
void putCodePoint(Appender &a, char32_t cp)
{
    if (cp < 0x80) {
        a.put(char(cp));
    } else if (cp < 0x800) {
        a.put(char(0xC0 | (cp >> 6)));
        a.put(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        a.put(char(0xE0 | (cp >> 12)));
        a.put(char(0x80 | ((cp >> 6) & 0x3F)));
        a.put(char(0x80 | (cp & 0x3F)));
    } else {
        a.put(char(0xF0 | (cp >> 18)));
        a.put(char(0x80 | ((cp >> 12) & 0x3F)));
        a.put(char(0x80 | ((cp >> 6) & 0x3F)));
        a.put(char(0x80 | (cp & 0x3F)));
    }
}

bool isHex(char16_t u) { return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'); }

void putNumber(Appender &a, long long v)
{
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    a.put(std::string_view(b, size_t(r.ptr - b)));
}

// The cell reference "B12" of a row and column (0-based).
void putRef(Appender &a, int row, int column)
{
    char letters[4];
    int n = 0;
    // Column letters count in base 26 without a zero, hence the "- 1" in both the digit and the
    // carry. Column 27 starts as 28: 27 % 26 gives "B", 27 / 26 leaves 1, which gives "A", and the
    // letters read backwards make "AB".
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters[n++] = char('A' + (c - 1) % 26);
    while (n > 0)
        a.put(letters[--n]);
    putNumber(a, row + 1LL);
}

void putTag(Appender &a, std::string_view open, std::string_view prefix, std::string_view name)
{
    a.put(open);
    a.put(prefix);
    a.put(name);
}

// The text of a cell: at most 32767 characters, never ending inside a surrogate pair.
QStringView cellText(QStringView text)
{
    // The limit counts UTF-16 units of the raw text, before escaping makes it longer.
    if (text.size() <= xlsxMaxCellText)
        return text;
    text = text.left(xlsxMaxCellText);
    // The cut fell between the halves of a pair; without this the escaping would turn the half
    // left over into U+FFFD.
    if (text.back().isHighSurrogate())
        text.chop(1);
    return text;
}

// Writes UTF-16 text as UTF-8 fit for XML. Markup characters become entities, and what XML cannot
// hold becomes an "_xHHHH_" escape. Quotes need an entity only inside an attribute.
void putEscaped(Appender &a, QStringView text, bool attribute)
{
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (u >= 0x80) {
            if (u >= 0xD800 && u <= 0xDFFF) {
                if (u <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
                    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                    // U+1F600.
                    putCodePoint(a, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(p[i + 1]) - 0xDC00));
                    ++i;
                } else {
                    // Half a pair has no valid UTF-8 form, so the replacement character stands in
                    // for it.
                    putCodePoint(a, 0xFFFD);
                }
            } else if (u == 0xFFFE || u == 0xFFFF) {
                putEscape(a, u);
            } else {
                putCodePoint(a, u);
            }
            continue;
        }
        switch (u) {
        case u'&': a.put("&amp;"); break;
        case u'<': a.put("&lt;"); break;
        case u'>': a.put("&gt;"); break;
        case u'"':
            if (attribute)
                a.put("&quot;");
            else
                a.put('"');
            break;
        // The text "_x000D_" is written "_x005F_x000D_", which reads back as the seven characters
        // typed and not as a carriage return. Only the opening underscore is replaced; the closing
        // one is tested in its own turn.
        case u'_':
            // a text that reads like an escape keeps its underscore
            if (i + 6 < n && p[i + 1] == u'x' && p[i + 6] == u'_' && isHex(p[i + 2]) && isHex(p[i + 3])
                && isHex(p[i + 4]) && isHex(p[i + 5]))
                a.put("_x005F_");
            else
                a.put('_');
            break;
        default:
            // A raw CR would be legal, but XML parsers turn it into a line feed.
            if (u < 32 && u != u'\t' && u != u'\n')
                putEscape(a, u); // characters XML cannot carry, and CR
            else
                a.put(char(u));
        }
    }
}

// Exactly the four characters XML counts as white space; a no-break space is not among them.
bool isSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

} // namespace

void xlsxAppendEscaped(std::string &out, QStringView text, bool attribute)
{
    Appender a(out);
    putEscaped(a, text, attribute);
}

QString xlsxEscaped(QStringView text, bool attribute)
{
    std::string out;
    xlsxAppendEscaped(out, text, attribute);
    return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

// Leaves the row element open for its cells; xlsxAppendRowEnd must follow with the same prefix.
// The row is 0-based here and 1-based in the XML.
void xlsxAppendRowStart(std::string &out, std::string_view prefix, int row)
{
    Appender a(out);
    putTag(a, "<", prefix, "row r=\"");
    putNumber(a, row + 1LL);
    a.put("\">");
}

void xlsxAppendRowEnd(std::string &out, std::string_view prefix)
{
    Appender a(out);
    putTag(a, "</", prefix, "row>");
}

// Writes one complete cell. The start tag stays open until the kind is known, because the kind
// decides its type attribute. Number and Boolean read only the number, Text and Error only the
// text, Blank neither.
void xlsxAppendCell(std::string &out, std::string_view prefix, int row, int column, int style, XlsxCellKind kind,
                    double number, QStringView text)
{
    Appender a(out);
    putTag(a, "<", prefix, "c r=\"");
    putRef(a, row, column);
    a.put('"');
    // Style 0 is the default one, so the attribute is left out.
    if (style > 0) {
        a.put(" s=\"");
        putNumber(a, style);
        a.put('"');
    }
    switch (kind) {
    case XlsxCellKind::Number:
        // The file format has no number for NaN or the infinities, so they are written as an error
        // cell.
        if (std::isfinite(number)) {
            char b[32];
            // The shortest digits that read back as the same double, with a point whatever the
            // locale: 0.1 stays "0.1".
            const auto r = std::to_chars(b, b + sizeof b, number);
            a.put('>');
            putTag(a, "<", prefix, "v>");
            a.put(std::string_view(b, size_t(r.ptr - b)));
        } else {
            a.put(" t=\"e\">");
            putTag(a, "<", prefix, "v>");
            a.put("#NUM!");
        }
        putTag(a, "</", prefix, "v>");
        break;
    case XlsxCellKind::Text: {
        const QStringView t = cellText(text);
        a.put(" t=\"inlineStr\">");
        putTag(a, "<", prefix, "is>");
        // Leading or trailing white space is kept only when the text says so.
        putTag(a, "<", prefix, !t.isEmpty() && (isSpace(t.front()) || isSpace(t.back())) ? "t xml:space=\"preserve\">" : "t>");
        putEscaped(a, t, false);
        putTag(a, "</", prefix, "t>");
        putTag(a, "</", prefix, "is>");
        break;
    }
    case XlsxCellKind::Boolean:
        a.put(" t=\"b\">");
        putTag(a, "<", prefix, "v>");
        a.put(number != 0 ? '1' : '0');
        putTag(a, "</", prefix, "v>");
        break;
    case XlsxCellKind::Error:
        a.put(" t=\"e\">");
        putTag(a, "<", prefix, "v>");
        putEscaped(a, cellText(text), false);
        putTag(a, "</", prefix, "v>");
        break;
    // A blank cell closes its own tag, so it must not reach the end tag below the switch.
    case XlsxCellKind::Blank: a.put("/>"); return;
    }
    putTag(a, "</", prefix, "c>");
}

// Gives "B12" for a single cell and "A1:C10" for a larger block. The corners are written as
// passed, not sorted.
std::string xlsxRangeRef(int firstRow, int firstColumn, int lastRow, int lastColumn)
{
    std::string out;
    Appender a(out);
    putRef(a, firstRow, firstColumn);
    if (firstRow != lastRow || firstColumn != lastColumn) {
        a.put(':');
        putRef(a, lastRow, lastColumn);
    }
    // The string is returned while the appender still lives, so the bytes must not wait for its
    // destructor.
    a.flush();
    return out;
}

} // namespace pkq
