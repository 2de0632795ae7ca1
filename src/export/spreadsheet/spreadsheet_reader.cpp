// Streaming XLSX reader: minizip opens the package, expat parses each part in chunks as it is
// inflated, so a worksheet is never held whole in memory.
#include "export/spreadsheet/spreadsheet.h"
#include "export/spreadsheet/spreadsheet_p.h"

#include "core/pkqerror.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <expat.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace pkq {

using namespace xlsxpart;

namespace {

// Reads a workbook package into memory structures and hands worksheet rows to a callback. Both
// constructors open the archive and run load(), which takes the workbook, its relationships, the
// shared strings and the styles in that order. Later reads depend on those tables, because a cell
// holds just an index into the strings and another into the styles. parse() drives expat over one
// part and forwards its events to a handler. readUsedRange() is built on the same row stream and
// adds trimming, sorting and column formats.
bool toDouble(const std::string &s, double &out)
{
    const char *b = s.data();
    const char *e = b + s.size();
    while (b < e && (*b == ' ' || *b == '\t' || *b == '\n' || *b == '\r'))
        ++b;
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped first.
    // It ignores the locale, so the decimal separator is the point whatever the regional settings.
    if (b < e && *b == '+')
        ++b;
    const auto r = std::from_chars(b, e, out);
    return r.ec == std::errc();
}

// Texts escape characters that XML cannot carry as _xHHHH_.
QString decodeText(const std::string &s)
{
    QString q = QString::fromUtf8(s.data(), qsizetype(s.size()));
    if (!q.contains(QLatin1String("_x")))
        return q;
    QString out;
    out.reserve(q.size());
    for (int i = 0; i < q.size(); ++i) {
        if (q.at(i) == QLatin1Char('_') && i + 6 < q.size() && q.at(i + 1) == QLatin1Char('x')
            && q.at(i + 6) == QLatin1Char('_')) {
            bool ok = false;
            const ushort code = q.mid(i + 2, 4).toUShort(&ok, 16);
            // Four characters that are not hexadecimal leave ok false, and the underscore is then
            // copied as ordinary text.
            if (ok) {
                out.append(QChar(code));
                // Six here plus the loop's own increment step over the whole escape, closing
                // underscore included, so that underscore cannot open another one.
                i += 6;
                continue;
            }
        }
        out.append(q.at(i));
    }
    return out;
}

// Resolves a relationship target against the folder of the part that names it.
QString resolvePart(const QString &baseFolder, const QString &target)
{
    QString t = target;
    if (t.startsWith(QLatin1Char('/')))
        return t.mid(1);
    QStringList parts = baseFolder.isEmpty() ? QStringList() : baseFolder.split(QLatin1Char('/'));
    for (const QString &seg : t.split(QLatin1Char('/'))) {
        if (seg == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
        } else if (seg != QLatin1String(".") && !seg.isEmpty()) {
            parts.append(seg);
        }
    }
    return parts.join(QLatin1Char('/'));
}

// Gives "xl" for "xl/workbook.xml" and an empty string for a part at the package root.
QString folderOf(const QString &part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : part.left(slash);
}

// Expat takes plain C function pointers, so these three functions turn its user data back into the
// handler that parse() registered.
void XMLCALL onStart(void *ud, const XML_Char *name, const XML_Char **atts)
{
    static_cast<SaxHandler *>(ud)->start(localName(name), atts);
}
void XMLCALL onEnd(void *ud, const XML_Char *name) { static_cast<SaxHandler *>(ud)->end(localName(name)); }
void XMLCALL onText(void *ud, const XML_Char *s, int len) { static_cast<SaxHandler *>(ud)->text(s, len); }

} // namespace

// Returns false when the part is absent, which lets the caller decide whether it is optional;
// damage or invalid XML raises an error instead. A handler that stops early counts as success, so
// callers that stop because of a limit must check their own flag afterwards.
bool XlsxReader::Impl::parse(const QString &part, SaxHandler &handler) const
{
    const QByteArray name = part.toUtf8();
    // The last argument, 2, asks minizip for a comparison that ignores case, so a part is found
    // even when its name is capitalised differently in the relationships.
    if (unzLocateFile(zip, name.constData(), 2) != UNZ_OK)
        return false;
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        notWorkbook(QStringLiteral("Parte [%1] non leggibile.").arg(part));
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &handler);
    // The handler knows the parser just for the length of the parse. The pointer is cleared once
    // the parser is freed, so it never outlives it.
    handler.parser = parser;
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    QString failure;
    constexpr int chunk = 256 * 1024;
    for (;;) {
        // The entry is inflated straight into expat's own buffer, which saves copying each chunk.
        void *buf = XML_GetBuffer(parser, chunk);
        if (!buf) {
            failure = QStringLiteral("Memoria non sufficiente per leggere la parte [%1].").arg(part);
            break;
        }
        const int n = unzReadCurrentFile(zip, buf, chunk);
        if (n < 0) {
            failure = QStringLiteral("Parte [%1] danneggiata (errore %2).").arg(part).arg(n);
            break;
        }
        // A read of zero bytes marks the end of the entry and is passed on as the final call.
        // Expat needs it to report a document that breaks off before its root element closes.
        if (XML_ParseBuffer(parser, n, n == 0) == XML_STATUS_ERROR) {
            // Expat returns an error status for a parse stopped from a callback too, so the stop
            // flag is tested before a message is built.
            if (handler.stop)
                break;
            failure = QStringLiteral("Parte [%1] non valida: %2 (riga %3).")
                          .arg(part, QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser))))
                          .arg(qulonglong(XML_GetCurrentLineNumber(parser)));
            break;
        }
        if (n == 0 || handler.stop)
            break;
    }
    // The failure text is raised only after the parser is freed and the entry closed, since
    // raising inside the loop would skip both.
    XML_ParserFree(parser);
    handler.parser = nullptr;
    const int closed = unzCloseCurrentFile(zip);
    // The checksum covers the whole entry, so it says nothing about one abandoned halfway. An
    // earlier failure keeps its own, more precise message.
    if (failure.isEmpty() && closed == UNZ_CRCERROR && !handler.stop)
        failure = QStringLiteral("Parte [%1] danneggiata (controllo CRC errato).").arg(part);
    if (!failure.isEmpty())
        notWorkbook(failure);
    return true;
}

namespace {

// Collects the relationships of one part in file order. Targets stay as written, so callers pass
// them through resolvePart() with the folder of the part that owns them.
struct RelsHandler : SaxHandler {
    struct Rel {
        QString id, type, target;
    };
    std::vector<Rel> rels;
    void start(const char *name, const char **atts) override
    {
        if (!is(name, "Relationship"))
            return;
        const char *id = attr(atts, "Id");
        const char *type = attr(atts, "Type");
        const char *target = attr(atts, "Target");
        const char *mode = attr(atts, "TargetMode");
        // An external target is an address outside the package, so there is no part to open for
        // it.
        if (!target || (mode && is(mode, "External")))
            return;
        rels.push_back(
            {QString::fromUtf8(id ? id : ""), QString::fromUtf8(type ? type : ""), QString::fromUtf8(target)});
    }
    void end(const char *) override {}
    // Relationship types are long URIs whose beginning differs between the transitional and strict
    // variants of the format, so just the ending is compared. The first match wins, and an empty
    // result means none was found.
    QString byType(const char *suffix) const
    {
        for (const Rel &r : rels)
            if (r.type.endsWith(QLatin1String(suffix)))
                return r.target;
        return QString();
    }
};

// names and ids grow together, so the same position in both describes one sheet. load() relies on
// this to join them with the relationships.
struct WorkbookHandler : SaxHandler {
    bool date1904 = false;
    QStringList names, ids;
    void start(const char *name, const char **atts) override
    {
        if (is(name, "workbookPr")) {
            const char *v = attr(atts, "date1904");
            date1904 = v && (is(v, "1") || is(v, "true"));
        } else if (is(name, "sheet")) {
            const char *n = attr(atts, "name");
            const char *id = attr(atts, "id");
            names.append(QString::fromUtf8(n ? n : ""));
            ids.append(QString::fromUtf8(id ? id : ""));
        }
    }
    void end(const char *) override {}
};

// Builds the string table by position, because cells refer to their text by index. The runs of a
// rich text are joined: an item with the runs "Ab" and "c" becomes "Abc". Phonetic hints sit in
// the same kind of text element and are left out, or they would be mixed into the visible text.
struct SharedStringsHandler : SaxHandler {
    std::vector<QString> &out;
    std::string buf;
    int depthSi = 0;
    bool inT = false, inPhonetic = false;
    qint64 bytes = 0; // text bytes read so far, the current string's included
    bool tooLarge = false;
    explicit SharedStringsHandler(std::vector<QString> &o) : out(o) {}
    void start(const char *name, const char **atts) override
    {
        if (is(name, "sst")) {
            // The declared count only sizes the first allocation, within what a real file needs.
            const int n = toInt(attr(atts, "uniqueCount"), 0);
            // A declared count of 5,000,000 reserves room for 1,048,576 strings, and the vector
            // grows from there if the strings really come.
            if (n > 0)
                out.reserve(size_t(std::min(n, 1 << 20)));
        } else if (is(name, "si")) {
            depthSi = 1;
            buf.clear();
        } else if (is(name, "rPh")) {
            inPhonetic = true;
        } else if (is(name, "t") && depthSi && !inPhonetic) {
            inT = true;
        }
    }
    void end(const char *name) override
    {
        if (is(name, "si")) {
            // Tested before the insertion, so a table of exactly the maximum size is still
            // accepted.
            if (qint64(out.size()) >= xlsxMaxSharedStrings) {
                tooLarge = true;
                halt();
                return;
            }
            out.push_back(decodeText(buf));
            depthSi = 0;
        } else if (is(name, "rPh")) {
            inPhonetic = false;
        } else if (is(name, "t")) {
            inT = false;
        }
    }
    void text(const char *s, int len) override
    {
        if (!inT)
            return;
        // UTF-8 bytes bound the characters they decode to.
        bytes += len;
        if (bytes > xlsxMaxSharedStringChars) {
            // Stopping makes parse() return normally, so this flag is what tells load() that the
            // table is incomplete.
            tooLarge = true;
            halt();
            return;
        }
        buf.append(s, size_t(len));
    }
};

// Fills the two tables that lead from a cell to its format: the position in xfs is the style
// number a cell carries, and the value there is a number format id. Ids defined by the workbook
// itself have their code in custom.
struct StylesHandler : SaxHandler {
    QHash<int, QString> &custom;
    std::vector<int> &xfs;
    bool inCellXfs = false;
    StylesHandler(QHash<int, QString> &c, std::vector<int> &x) : custom(c), xfs(x) {}
    void start(const char *name, const char **atts) override
    {
        if (is(name, "numFmt")) {
            const char *code = attr(atts, "formatCode");
            custom.insert(toInt(attr(atts, "numFmtId"), -1), QString::fromUtf8(code ? code : ""));
        } else if (is(name, "cellXfs")) {
            inCellXfs = true;
        } else if (is(name, "xf") && inCellXfs) {
            xfs.push_back(toInt(attr(atts, "numFmtId"), 0));
        }
    }
    void end(const char *name) override
    {
        if (is(name, "cellXfs"))
            inCellXfs = false;
    }
};

} // namespace

// Runs once per reader, after the archive is open. Without a workbook part it raises an error,
// while missing relationships, strings or styles leave their tables empty. The workbook comes
// first because its folder is the base for resolving the other targets.
void XlsxReader::Impl::load()
{
    QString workbookPart = QStringLiteral("xl/workbook.xml");
    {
        RelsHandler root;
        if (parse(QStringLiteral("_rels/.rels"), root)) {
            const QString t = root.byType("/officeDocument");
            if (!t.isEmpty())
                workbookPart = resolvePart(QString(), t);
        }
    }
    WorkbookHandler wb;
    if (!parse(workbookPart, wb))
        notWorkbook(QStringLiteral("Parte [%1] mancante.").arg(workbookPart));
    date1904 = wb.date1904;

    const QString wbFolder = folderOf(workbookPart);
    // The relationships of a part lie in a _rels folder beside it: "xl/workbook.xml" gives
    // "xl/_rels/workbook.xml.rels", and "workbook.xml" at the root gives
    // "_rels/workbook.xml.rels".
    const QString relsPart = (wbFolder.isEmpty() ? QString() : wbFolder + QLatin1Char('/')) + QStringLiteral("_rels/")
                             + workbookPart.mid(wbFolder.isEmpty() ? 0 : wbFolder.size() + 1) + QStringLiteral(".rels");
    RelsHandler rels;
    parse(relsPart, rels);
    for (int i = 0; i < wb.names.size(); ++i) {
        for (const auto &r : rels.rels) {
            if (r.id != wb.ids.at(i))
                continue;
            // Other kinds of sheet, such as chart sheets, have no rows and are passed over. Both
            // lists are extended together, so a sheet index counts worksheets only and is valid in
            // either.
            if (r.type.endsWith(QLatin1String("/worksheet"))) {
                sheetNames.append(wb.names.at(i));
                sheetParts.append(resolvePart(wbFolder, r.target));
            }
            break;
        }
    }

    QString sst = rels.byType("/sharedStrings");
    sst = sst.isEmpty() ? QStringLiteral("xl/sharedStrings.xml") : resolvePart(wbFolder, sst);
    SharedStringsHandler sh(sharedStrings);
    parse(sst, sh);
    if (sh.tooLarge) {
        // clear() alone would keep the large allocation, so the capacity is given back as well
        // before the error is raised.
        sharedStrings.clear();
        sharedStrings.shrink_to_fit();
        notWorkbook(QStringLiteral("Tabella delle stringhe [%1] troppo grande (oltre %2 stringhe o %3 MB di testo).")
                        .arg(sst)
                        .arg(xlsxMaxSharedStrings)
                        .arg(xlsxMaxSharedStringChars / (1024 * 1024)));
    }

    QString styles = rels.byType("/styles");
    styles = styles.isEmpty() ? QStringLiteral("xl/styles.xml") : resolvePart(wbFolder, styles);
    StylesHandler st(customFormats, xfNumFmt);
    parse(styles, st);
    stylesPart = styles;
    xfFormat.reserve(xfNumFmt.size());
    xfIsDate.reserve(xfNumFmt.size());
    // Formats are worked out once per style rather than once per cell. xfFormat and xfIsDate get
    // one entry for each style, so a style number indexes both.
    for (int id : xfNumFmt) {
        const QString f = numberFormat(id);
        // "General" is kept as an empty string, so an empty format means that nothing special was
        // asked for. readUsedRange() depends on this when it decides which valueless cells to
        // keep.
        xfFormat.push_back(f == QLatin1String("General") ? QString() : f);
        // An id that the workbook defines is judged by its format code; the rest are judged by the
        // id alone.
        xfIsDate.push_back(customFormats.contains(id) ? xlsxIsDateFormat(f) : xlsxIsDateFormatId(id));
    }
}

namespace {

// Turns the events of a worksheet into rows. Flags record which element is open, finishCell()
// converts a cell when it closes, and the end of the row hands the cells to the callback. The
// callback and the reader's tables are held by reference and must outlive the parse.
struct SheetHandler : SaxHandler {
    const XlsxReader::Impl &wb;
    const XlsxReader::RowCallback &onRow;
    std::vector<ColumnSpec> *columns; // the <col> spans, when asked for
    // Indexed by column and reused from row to row, so a callback that wants to keep cells must
    // copy them.
    std::vector<XlsxCell> cells;
    std::string value;
    int row = -1;
    int nextCol = 0;
    int cellCol = 0;
    int cellStyle = 0;
    char cellType = 'n'; // n number, s shared, i inline, b boolean, e error, t formula text, d ISO date
    bool inRow = false, inCell = false, inValue = false, inInline = false, inT = false, inPhonetic = false;
    bool hasValue = false;
    bool rowBeyondSheet = false; // a row past the sheet's last row is not delivered

    SheetHandler(const XlsxReader::Impl &w, const XlsxReader::RowCallback &cb, std::vector<ColumnSpec> *cs)
        : wb(w), onRow(cb), columns(cs)
    {
    }

    void start(const char *name, const char **atts) override
    {
        // This runs for every element of a sheet, so the first letter sorts out most names before
        // any string is compared. Elements without a case, such as a formula's own text, are
        // ignored, and a formula cell gives its stored result.
        switch (name[0]) {
        case 'c':
            if (name[1] == 0) {
                int col = -1, r = -1;
                const char *ref = attr(atts, "r");
                if (ref)
                    parseRef(ref, col, r);
                // A cell may leave out its reference and then follows the previous one. After "C5"
                // nextCol is 3, so an unnamed cell lands in column D. The row part of the
                // reference is not used.
                cellCol = col >= 0 ? col : nextCol;
                nextCol = cellCol + 1;
                cellStyle = toInt(attr(atts, "s"), 0);
                const char *t = attr(atts, "t");
                cellType = 'n';
                if (t) {
                    if (is(t, "s"))
                        cellType = 's';
                    else if (is(t, "inlineStr"))
                        cellType = 'i';
                    else if (is(t, "b"))
                        cellType = 'b';
                    else if (is(t, "e"))
                        cellType = 'e';
                    else if (is(t, "str"))
                        cellType = 't';
                    else if (is(t, "d"))
                        cellType = 'd';
                }
                inCell = true;
                hasValue = false;
                // Cleared at the start of each cell, since the end of the cell converts whatever
                // has been gathered.
                value.clear();
                return;
            }
            // A sheet has at most one span per column: more spans than columns are not real ones.
            if (is(name, "col") && columns && columns->size() < size_t(xlsxMaxColumns)) {
                ColumnSpec span;
                // The file counts columns from 1 and both ends are inclusive: min 2 and max 4
                // become 1 to 3. Without a max the span covers its first column alone, and a max
                // beyond the sheet is cut to the last column.
                span.first = std::max(toInt(attr(atts, "min"), 1) - 1, 0);
                span.last = std::min(toInt(attr(atts, "max"), span.first + 1) - 1, xlsxMaxColumns - 1);
                const char *style = attr(atts, "style");
                const char *width = attr(atts, "width");
                span.hasStyle = style != nullptr;
                span.style = toInt(style, 0);
                span.hasWidth = width != nullptr;
                if (width)
                    toDouble(std::string(width), span.width);
                if (span.first <= span.last && (span.hasStyle || span.hasWidth))
                    columns->push_back(span);
            }
            return;
        case 'r':
            if (is(name, "row")) {
                // A row number that is not one of the sheet's (too many digits, past its last row)
                // puts the row, and the rows after it without a number, beyond the sheet.
                const char *number = attr(atts, "r");
                const int r = toInt(number, -1);
                if (number && (r < 1 || r > xlsxMaxRows))
                    row = xlsxMaxRows;
                else
                    row = r > 0 ? r - 1 : row + 1;
                rowBeyondSheet = row >= xlsxMaxRows;
                cells.clear();
                nextCol = 0;
                inRow = true;
            } else if (is(name, "rPh")) {
                inPhonetic = true;
            }
            return;
        case 'v':
            if (inCell && name[1] == 0) {
                inValue = true;
                hasValue = true;
            }
            return;
        case 'i':
            if (inCell && is(name, "is")) {
                inInline = true;
                hasValue = true;
            }
            return;
        case 't':
            // Text elements count just inside an inline string, and not within its phonetic part.
            if (inInline && name[1] == 0 && !inPhonetic)
                inT = true;
            return;
        default: return;
        }
    }

    void text(const char *s, int len) override
    {
        // Expat may deliver one text in several pieces, for example around an entity or a chunk
        // boundary, so the pieces are appended and converted later.
        if (inValue || inT)
            value.append(s, size_t(len));
    }

    void end(const char *name) override
    {
        switch (name[0]) {
        case 'v':
            if (name[1] == 0)
                inValue = false;
            return;
        case 't':
            if (name[1] == 0)
                inT = false;
            return;
        case 'i':
            if (is(name, "is"))
                inInline = false;
            return;
        case 'c':
            if (name[1] == 0 && inCell) {
                inCell = false;
                finishCell();
            }
            return;
        case 'r':
            if (is(name, "row")) {
                inRow = false;
                // The callback ends the reading by returning false. Rows without cells are
                // delivered too, with an empty vector.
                if (!rowBeyondSheet && !onRow(row, cells))
                    halt();
            } else if (is(name, "rPh")) {
                inPhonetic = false;
            }
            return;
        default: return;
        }
    }

    // Places the finished cell at its column. A value that cannot be resolved, such as a shared
    // string index outside the table, leaves an empty cell that still has its format.
    void finishCell()
    {
        // Checked before the resize, so a reference far to the right cannot enlarge the vector
        // beyond the sheet's width.
        if (cellCol >= xlsxMaxColumns)
            return;
        // Columns that the file skips are filled with empty cells, which keeps position and column
        // number equal.
        if (size_t(cellCol) >= cells.size())
            cells.resize(size_t(cellCol) + 1);
        XlsxCell &c = cells[size_t(cellCol)];
        // A row may name the same column twice, and the reset keeps the earlier value from showing
        // through the later one.
        c = XlsxCell();
        c.format = wb.formatOfStyle(cellStyle);
        if (!hasValue)
            return;
        switch (cellType) {
        case 's': {
            int idx = -1;
            const auto r = std::from_chars(value.data(), value.data() + value.size(), idx);
            if (r.ec == std::errc() && idx >= 0 && size_t(idx) < wb.sharedStrings.size()) {
                c.type = XlsxCellType::Text;
                c.text = wb.sharedStrings[size_t(idx)];
            }
            return;
        }
        case 'i':
        case 't':
            c.type = XlsxCellType::Text;
            c.text = decodeText(value);
            return;
        case 'b':
            c.type = XlsxCellType::Boolean;
            c.number = (value == "1" || value == "true") ? 1 : 0;
            return;
        case 'e':
            c.type = XlsxCellType::Error;
            c.text = QString::fromUtf8(value.data(), qsizetype(value.size()));
            return;
        case 'd': {
            const QString iso = QString::fromUtf8(value.data(), qsizetype(value.size())).trimmed();
            // Three readings are tried in turn: date with time, date alone, then time alone. Text
            // that fits none of them is kept as text, so the content is not lost.
            QDateTime dt = QDateTime::fromString(iso, Qt::ISODateWithMs);
            if (!dt.isValid())
                dt = QDateTime(QDate::fromString(iso, Qt::ISODate), QTime(0, 0));
            if (!dt.isValid()) {
                const QTime t = QTime::fromString(iso, Qt::ISODateWithMs);
                // A time without a date is put on 30 December 1899, the usual day zero of
                // spreadsheet serials.
                if (t.isValid())
                    dt = QDateTime(QDate(1899, 12, 30), t);
            }
            if (dt.isValid()) {
                c.type = XlsxCellType::Date;
                // The clock reading is relabelled as UTC, not converted to it. A conversion would
                // move the hour by the machine's time zone.
                c.dateTime = QDateTime(dt.date(), dt.time(), Qt::UTC);
                c.number = xlsxDateTimeToSerial(c.dateTime, wb.date1904);
            } else {
                c.type = XlsxCellType::Text;
                c.text = iso;
            }
            return;
        }
        default: {
            double v = 0;
            if (value.empty() || !toDouble(value, v))
                return;
            // The style number comes from the file, so it is checked against the table before it
            // is used as an index.
            const bool isDate =
                cellStyle >= 0 && size_t(cellStyle) < wb.xfIsDate.size() && wb.xfIsDate[size_t(cellStyle)];
            // Dates keep their serial number as well, so a caller can use either form.
            c.number = v;
            if (isDate) {
                c.type = XlsxCellType::Date;
                c.dateTime = xlsxSerialToDateTime(v, wb.date1904);
            } else {
                c.type = XlsxCellType::Number;
            }
            return;
        }
        }
    }
};

} // namespace

// Parses the sheet from its beginning at each call, so nothing is remembered between reads. The
// index starts at 0, while the message shows it from 1. columns may be null when the caller has no
// use for the column spans.
void XlsxReader::Impl::streamSheet(int index, const RowCallback &onRow, std::vector<ColumnSpec> *columns)
{
    if (index < 0 || index >= sheetParts.size())
        tmRaiseErrorMessage(
            QStringLiteral("Foglio di lavoro [%1] inesistente nel file [%2].").arg(index + 1).arg(path));
    SheetHandler h(*this, onRow, columns);
    if (!parse(sheetParts.at(index), h))
        notWorkbook(QStringLiteral("Parte [%1] mancante.").arg(sheetParts.at(index)));
}

// The checks go from general to specific so that the user gets the most telling message: missing
// file, folder, unreadable file, password, wrong format, damaged archive. The first bytes are read
// in a scope of their own, which closes the file before minizip opens it by name.
XlsxReader::XlsxReader(const QString &qmPath) : d(std::make_unique<Impl>())
{
    d->path = qmPath;
    const QFileInfo info(qmPath);
    if (!info.exists())
        tmRaiseErrorMessage(QStringLiteral("File [%1] inesistente.").arg(qmPath));
    if (info.isDir())
        d->notWorkbook(QStringLiteral("Il percorso indica una cartella."));
    {
        QFile f(qmPath);
        if (!f.open(QIODevice::ReadOnly))
            tmRaiseErrorMessage(QStringLiteral("Il file [%1] non è leggibile: %2").arg(qmPath, f.errorString()));
        const QByteArray head = f.read(8);
        // Encrypted workbooks are compound files, not ZIP packages.
        if (head.startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1")))
            tmRaiseErrorMessage(QStringLiteral("Il file [%1] è protetto da password.").arg(qmPath));
        if (!head.startsWith("PK"))
            d->notWorkbook(QStringLiteral("Il file non è un archivio ZIP."));
    }
    const QByteArray name = QFile::encodeName(qmPath);
    d->zip = unzOpen64(name.constData());
    if (!d->zip)
        d->notWorkbook(QStringLiteral("Archivio ZIP incompleto o danneggiato."));
    d->load();
}

// Reads a package that is already in memory; qmPath serves for messages and path(). The bytes are
// stored in the object before the archive is opened over them.
XlsxReader::XlsxReader(const QByteArray &qmPackage, const QString &qmPath) : d(std::make_unique<Impl>())
{
    d->path = qmPath;
    if (!qmPackage.startsWith("PK"))
        d->notWorkbook(QStringLiteral("Il file non è un archivio ZIP."));
    d->memory = std::make_unique<MemoryPackage>();
    d->memory->bytes = qmPackage;
    d->zip = d->memory->openZip();
    if (!d->zip)
        d->notWorkbook(QStringLiteral("Archivio ZIP incompleto o danneggiato."));
    d->load();
}

XlsxReader::~XlsxReader() = default;

const QString &XlsxReader::path() const { return d->path; }
QStringList XlsxReader::sheetNames() const { return d->sheetNames; }
bool XlsxReader::date1904() const { return d->date1904; }
QString XlsxReader::numberFormat(int qmNumFmtId) const
{
    const QString f = d->numberFormat(qmNumFmtId);
    return f == QLatin1String("General") ? QString() : f;
}

// Names are compared without regard to case. An unknown name raises an error, so callers need not
// test for a negative index.
int XlsxReader::sheetIndex(const QString &qmName) const
{
    for (int i = 0; i < d->sheetNames.size(); ++i)
        if (d->sheetNames.at(i).compare(qmName, Qt::CaseInsensitive) == 0)
            return i;
    tmRaiseErrorMessage(QStringLiteral("Foglio di lavoro [%1] inesistente nel file [%2].").arg(qmName, d->path));
}

void XlsxReader::readRows(int qmSheet, const RowCallback &qmOnRow) { d->streamSheet(qmSheet, qmOnRow, nullptr); }

void XlsxReader::readRows(const QString &qmSheet, const RowCallback &qmOnRow)
{
    readRows(sheetIndex(qmSheet), qmOnRow);
}

XlsxRange XlsxReader::readUsedRange(const QString &qmSheet) { return readUsedRange(sheetIndex(qmSheet)); }

// Returns the block that encloses the cells with a value, with coordinates relative to its top
// left corner. The limits are known only after the last row, so rows are first kept with their
// sheet positions, then trimmed and shifted.
XlsxRange XlsxReader::readUsedRange(int qmSheet)
{
    XlsxRange range;
    // A wrong index just leaves the name empty at this point; streamSheet() raises the error for
    // it.
    if (qmSheet >= 0 && qmSheet < d->sheetNames.size())
        range.sheetName = d->sheetNames.at(qmSheet);
    // Each row keeps only the span from its first to its last cell that has a value or a format
    // (formats count for the column formats below): a sheet may name its last cell and hold
    // nothing else, so memory follows the cells read, never the size of the block.
    struct KeptRow {
        int row, firstColumn;
        std::vector<XlsxCell> cells;
    };
    std::vector<KeptRow> kept;
    qint64 keptCells = 0;
    int minRow = -1, maxRow = -1, minCol = -1, maxCol = -1;
    std::vector<ColumnSpec> columns;
    d->streamSheet(
        qmSheet,
        [&](int row, const std::vector<XlsxCell> &cells) {
            int first = -1, last = -1, firstKept = -1, lastKept = -1;
            for (size_t c = 0; c < cells.size(); ++c) {
                const bool empty = cells[c].isEmpty();
                if (!empty) {
                    if (first < 0)
                        first = int(c);
                    last = int(c);
                }
                if (!empty || !cells[c].format.isEmpty()) {
                    if (firstKept < 0)
                        firstKept = int(c);
                    lastKept = int(c);
                }
            }
            if (firstKept < 0)
                return true;
            // Gaps inside the span count too, because they are stored: cells in columns 2 and 9
            // alone cost eight. The limit is tested before the row is copied.
            keptCells += lastKept - firstKept + 1;
            if (keptCells > xlsxMaxRangeCells)
                d->notWorkbook(QStringLiteral("Foglio di lavoro [%1] troppo grande (oltre %2 celle).")
                                   .arg(range.sheetName)
                                   .arg(xlsxMaxRangeCells));
            kept.push_back(
                {row, firstKept, std::vector<XlsxCell>(cells.begin() + firstKept, cells.begin() + lastKept + 1)});
            // A row with formats alone is kept for the column formats, but it does not widen the
            // used range.
            if (first < 0)
                return true;
            if (minRow < 0 || row < minRow)
                minRow = row;
            if (row > maxRow)
                maxRow = row;
            if (minCol < 0 || first < minCol)
                minCol = first;
            if (last > maxCol)
                maxCol = last;
            return true;
        },
        &columns);
    // No cell had a value, so the range goes back with its name and no rows.
    if (minRow < 0)
        return range;
    range.firstRow = minRow;
    range.firstColumn = minCol;
    range.rowCount = maxRow - minRow + 1;
    range.columnCount = maxCol - minCol + 1;
    // Rows come in file order, which is normally sheet order; a file may list them otherwise.
    std::stable_sort(kept.begin(), kept.end(), [](const KeptRow &a, const KeptRow &b) { return a.row < b.row; });
    for (KeptRow &k : kept) {
        if (k.row < minRow || k.row > maxRow)
            continue;
        // Cuts the row to the columns in use. With minCol 2, maxCol 5 and a row kept from 0 to 3,
        // from is 2 and to is 3, so the first two cells are dropped and the row starts at relative
        // column 0.
        const int from = std::max(k.firstColumn, minCol);
        const int to = std::min(k.firstColumn + int(k.cells.size()) - 1, maxCol);
        if (from > to)
            continue;
        XlsxRange::Row out;
        out.row = k.row - minRow;
        out.firstColumn = from - minCol;
        out.cells.assign(std::make_move_iterator(k.cells.begin() + (from - k.firstColumn)),
                         std::make_move_iterator(k.cells.begin() + (to - k.firstColumn) + 1));
        // A row listed twice keeps its last reading, as the dense block did.
        if (!range.rows.empty() && range.rows.back().row == out.row)
            range.rows.back() = std::move(out);
        else
            range.rows.push_back(std::move(out));
    }
    kept.clear();

    // The format of each column: that of its cell on the block's second row (first row when it
    // has one only), else the first <col> span that covers the column.
    const int formatRow = range.rowCount > 1 ? 1 : 0;
    std::vector<int> styleOf(size_t(range.columnCount), -1);
    std::vector<double> widthOf(size_t(range.columnCount), -1);
    // Counts down as columns are settled, so the remaining spans are skipped once each column has
    // both a style and a width.
    int unset = 2 * range.columnCount; // styles and widths still to find
    for (const ColumnSpec &span : columns) {
        if (unset == 0)
            break;
        const int from = std::max(span.first, minCol), to = std::min(span.last, maxCol);
        for (int c = from; c <= to; ++c) {
            // -1 marks a column not yet settled, so where spans overlap the first one holds.
            if (span.hasStyle && styleOf[size_t(c - minCol)] < 0) {
                styleOf[size_t(c - minCol)] = span.style;
                --unset;
            }
            if (span.hasWidth && widthOf[size_t(c - minCol)] < 0) {
                widthOf[size_t(c - minCol)] = span.width;
                --unset;
            }
        }
    }
    for (int c = 0; c < range.columnCount; ++c) {
        QString f = range.cell(formatRow, c).format;
        if (f.isEmpty() && styleOf[size_t(c)] >= 0)
            f = d->formatOfStyle(styleOf[size_t(c)]);
        range.columnFormats.append(f);
        // A column for which no width was found gets 0 instead of the internal -1.
        range.columnWidths.append(std::max(widthOf[size_t(c)], 0.0));
    }
    return range;
}

// Takes positions relative to the range, not to the sheet. The rows are searched by halving, which
// needs them in ascending order without duplicates, as readUsedRange() leaves them. A gap gives a
// shared empty cell, so the reference is valid for positions outside the block as well.
const XlsxCell &XlsxRange::cell(int qmRow, int qmColumn) const
{
    static const XlsxCell empty;
    const auto it =
        std::lower_bound(rows.begin(), rows.end(), qmRow, [](const Row &r, int row) { return r.row < row; });
    if (it == rows.end() || it->row != qmRow)
        return empty;
    // Negative when the column lies before the row's first stored cell, which the next test turns
    // into the empty cell.
    const int c = qmColumn - it->firstColumn;
    return c >= 0 && c < int(it->cells.size()) ? it->cells[size_t(c)] : empty;
}

// ---- appending -----------------------------------------------------------------------------
std::unique_ptr<XlsxWriter> xlsxOpenForAppend(const QString &qmTarget, bool, const XlsxWriterOptions &qmOptions)
{
    // The writer takes ownership of the append sheet and sends its writes there, so callers use
    // the same interface as for a new workbook.
    return std::make_unique<XlsxWriter>(std::make_unique<XlsxAppendSheet>(qmTarget, qmOptions));
}

} // namespace pkq
