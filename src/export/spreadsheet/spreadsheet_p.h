#pragma once
// Pieces of the workbook reader that the append to an existing workbook shares: the SAX parsing
// of package parts, cell references, column spans and what the reader learns of a workbook.
#include "export/spreadsheet/spreadsheet.h"

#include "core/pkqerror.h"

#include <QHash>

#include <expat.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace pkq {

namespace xlsxpart {

// Local name of an element or attribute: the part after any namespace prefix.
inline const char *localName(const char *name)
{
    const char *colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

inline bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

inline const char *attr(const char **atts, const char *name)
{
    for (int i = 0; atts[i]; i += 2)
        if (is(localName(atts[i]), name))
            return atts[i + 1];
    return nullptr;
}

inline int toInt(const char *s, int fallback = 0)
{
    if (!s)
        return fallback;
    int v = fallback;
    const char *end = s + std::strlen(s);
    const auto r = std::from_chars(s, end, v);
    return r.ec == std::errc() ? v : fallback;
}

// Column and row (0-based) of a reference like "AB12"; -1 where a part is missing. A column or
// row past the sheet's limits reads as the limit itself (xlsxMaxColumns, xlsxMaxRows), which no
// cell may have, however many letters or digits the reference holds.
inline void parseRef(const char *ref, int &col, int &row)
{
    col = -1;
    row = -1;
    int c = 0;
    const char *p = ref;
    while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) {
        if (c <= xlsxMaxColumns)
            c = c * 26 + ((*p & ~0x20) - 'A' + 1);
        ++p;
    }
    if (p != ref)
        col = std::min(c, xlsxMaxColumns + 1) - 1;
    if (*p >= '0' && *p <= '9') {
        int r = 0;
        while (*p >= '0' && *p <= '9') {
            if (r <= xlsxMaxRows)
                r = r * 10 + (*p - '0');
            ++p;
        }
        row = std::min(r, xlsxMaxRows + 1) - 1;
    }
}

// SAX handler interface fed by Package::parse.
struct SaxHandler {
    virtual ~SaxHandler() = default;
    virtual void start(const char *name, const char **atts) = 0;
    virtual void end(const char *name) = 0;
    virtual void text(const char *, int) {}
    // Ends the parse at once (the rest of the current buffer is not delivered).
    void halt()
    {
        stop = true;
        if (parser)
            XML_StopParser(parser, XML_FALSE);
    }
    bool stop = false;
    XML_Parser parser = nullptr;
};

// A <col> element of a sheet: the style and width of a span of columns.
struct ColumnSpec {
    int first = 0, last = 0; // 0-based, inclusive
    int style = 0;
    double width = 0;
    bool hasStyle = false, hasWidth = false;
};

// A start tag found in the bytes of a part: where it starts, one past its ">", the namespace prefix
// of its name (with its ":"), and whether it closes itself ("/>").
struct StartTag {
    qsizetype start = -1, end = -1;
    QByteArray prefix;
    bool empty = false;
    bool found() const { return start >= 0; }
};

// The first start tag of the element with local name `local` in bytes from `from` on; none when
// there is none or when the bytes end inside it (more of the part must be read). The bytes are
// searched as they are: the part's text is never decoded and encoded again.
StartTag findStartTag(const QByteArray &bytes, const QByteArray &local, qsizetype from = 0);

// "Impossibile generare file con MS Excel." CR LF + the reason: how every write failure raises.
[[noreturn]] void raiseWriteFailed(const QString &reason);

// Reserves a new file beside a workbook, named "." + its base name + a unique part + qmSuffix
// (".xlsx.tmp"), and returns its path: in the target's folder, so that the final move stays on
// the same file system; created private. A folder that cannot be written raises.
QString reserveFileBeside(const QString &qmTarget, const QString &qmSuffix);
// The QTemporaryFile pattern of such a file (its unique part still "XXXXXX").
QString fileBesidePattern(const QString &qmTarget, const QString &qmSuffix);

// The whole of the entry just located in a package, unpacked; a damaged or unreadable entry raises
// naming qmPartName.
QByteArray readCurrentEntry(unzFile in, const QString &qmPartName);

// One entry of a package copied to another as it is, still packed.
void copyEntryRaw(unzFile in, zipFile out, const unz_file_info64 &info, const QByteArray &name);

} // namespace xlsxpart

// ---- cell XML: one road for every cell a writer puts into a sheet ------------------------------
// The kinds of cells the writers store. Numbers are written shortest round-trip (std::to_chars),
// a number that is not finite as the error #NUM!; texts as inline strings (cut to 32767
// characters, never inside a surrogate pair); booleans as 0 or 1; errors as their code; blanks
// hold a style alone.
enum class XlsxCellKind { Number, Text, Boolean, Blank, Error };

// Text made fit for the XML of a part, as UTF-8 appended to out: & < > (and " in attributes)
// escaped; the characters XML cannot carry and CR (which a reader would take as a line feed) as
// _xHHHH_; an underscore that would make a text read like such an escape as _x005F_; a lone
// surrogate as U+FFFD.
void xlsxAppendEscaped(std::string &out, QStringView text, bool attribute);
QString xlsxEscaped(QStringView text, bool attribute);

// <row r="..."> and </row>, and one <c> element, appended to out. prefix is the namespace prefix
// of the sheet's elements ("" or e.g. "x:"); style 0 is left out.
void xlsxAppendRowStart(std::string &out, std::string_view prefix, int row);
void xlsxAppendRowEnd(std::string &out, std::string_view prefix);
void xlsxAppendCell(std::string &out, std::string_view prefix, int row, int column, int style, XlsxCellKind kind,
                    double number, QStringView text);
// "A1" for the first cell, "A1:C5" for a block of cells: a sheet's dimension, as its first and
// last cell.
std::string xlsxRangeRef(int firstRow, int firstColumn, int lastRow, int lastColumn);

// Rows added to the first worksheet of an existing workbook, every other part of its package kept
// as it is: the rows go to a temporary file as they are written, and close() writes a new package
// beside the target (the untouched parts copied still packed, the worksheet with the new rows
// before the end of its data, the styles with the cell formats the new cells need) and moves it
// over the target. Rows are written in ascending order, each one's cells from left to right; the
// first new row follows the last row the sheet holds. A new cell takes the style of the cell
// below the first used row in its column (so the data's own look), else that of the column, else
// a style of its own with its number format, vertically centred. Errors raise "Impossibile
// generare file con MS Excel." CR LF + the reason; a workbook whose parts cannot be read or
// changed is refused before anything is written, with the reason.
class XlsxAppendSheet {
public:
    XlsxAppendSheet(const QString &qmTarget, const XlsxWriterOptions &qmOptions);
    ~XlsxAppendSheet();
    XlsxAppendSheet(const XlsxAppendSheet &) = delete;
    XlsxAppendSheet &operator=(const XlsxAppendSheet &) = delete;

    const QString &target() const;
    int nextRow() const;
    void setColumnFileFormat(int qmColumn, const QString &qmFileFormat);
    QString columnFileFormat(int qmColumn) const;
    // A cell of the given kind; qmFileFormat overrides the column's number format when given.
    using Kind = XlsxCellKind;
    void writeCell(int qmRow, int qmColumn, Kind qmKind, double qmNumber, const QString &qmText,
                   const QString &qmFileFormat = QString());
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A package held in memory, read by the ZIP library through these file functions.
struct MemoryPackage {
    QByteArray bytes;
    qint64 pos = 0;

    static voidpf open(voidpf opaque, const void *, int) { return opaque; }
    static uLong read(voidpf, voidpf stream, void *buf, uLong size)
    {
        auto *m = static_cast<MemoryPackage *>(stream);
        const qint64 n = qBound<qint64>(0, qint64(size), m->bytes.size() - m->pos);
        memcpy(buf, m->bytes.constData() + m->pos, size_t(n));
        m->pos += n;
        return uLong(n);
    }
    static uLong write(voidpf, voidpf, const void *, uLong) { return 0; }
    static ZPOS64_T tell(voidpf, voidpf stream) { return ZPOS64_T(static_cast<MemoryPackage *>(stream)->pos); }
    static long seek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
    {
        auto *m = static_cast<MemoryPackage *>(stream);
        const qint64 base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? m->pos
                            : origin == ZLIB_FILEFUNC_SEEK_END ? m->bytes.size()
                                                               : 0;
        const qint64 to = base + qint64(offset);
        if (to < 0 || to > m->bytes.size())
            return -1;
        m->pos = to;
        return 0;
    }
    static int close(voidpf, voidpf) { return 0; }
    static int error(voidpf, voidpf) { return 0; }

    unzFile openZip()
    {
        zlib_filefunc64_def f{};
        f.zopen64_file = &MemoryPackage::open;
        f.zread_file = &MemoryPackage::read;
        f.zwrite_file = &MemoryPackage::write;
        f.ztell64_file = &MemoryPackage::tell;
        f.zseek64_file = &MemoryPackage::seek;
        f.zclose_file = &MemoryPackage::close;
        f.zerror_file = &MemoryPackage::error;
        f.opaque = this;
        return unzOpen2_64("memory", &f);
    }
};

struct XlsxReader::Impl {
    QString path;
    std::unique_ptr<MemoryPackage> memory; // the package when it is read from memory
    unzFile zip = nullptr;
    bool date1904 = false;
    QStringList sheetNames;
    QStringList sheetParts;
    std::vector<QString> sharedStrings;
    std::vector<int> xfNumFmt;         // cellXfs index -> numFmtId
    QHash<int, QString> customFormats; // numFmtId -> format code
    std::vector<QString> xfFormat;     // cellXfs index -> file-form format text
    std::vector<char> xfIsDate;
    QString stylesPart; // the styles part, as the workbook's relationships name it

    ~Impl()
    {
        if (zip)
            unzClose(zip);
    }

    [[noreturn]] void notWorkbook(const QString &reason) const
    {
        tmRaiseErrorMessage(QStringLiteral("Il file [%1] non è una cartella di lavoro XLSX valida.").arg(path)
                            + (reason.isEmpty() ? QString() : QStringLiteral("\r\n") + reason));
    }

    bool hasPart(const QString &part) const
    {
        const QByteArray name = part.toUtf8();
        return unzLocateFile(zip, name.constData(), 2) == UNZ_OK;
    }

    // Parses one part of the package; false when the part does not exist.
    bool parse(const QString &part, xlsxpart::SaxHandler &handler) const;

    QString formatOfStyle(int style) const
    {
        return style >= 0 && size_t(style) < xfFormat.size() ? xfFormat[size_t(style)] : QString();
    }

    QString numberFormat(int id) const
    {
        auto it = customFormats.constFind(id);
        if (it != customFormats.constEnd())
            return it.value();
        return xlsxBuiltinNumberFormat(id);
    }

    void load();
    void streamSheet(int index, const RowCallback &onRow, std::vector<xlsxpart::ColumnSpec> *columns);
};

} // namespace pkq
