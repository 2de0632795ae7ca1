/*
 * Turns a pilot file into the two-level catalogue of groups and entries. tmReadDriverFile expands
 * the path, copies the file, tests it for locks and reads the copy, as a worksheet or as decoded
 * text; both ways give the same list of PilotRow. PackedCatalogue::build turns that list into two
 * tables filled in step, so one index serves a node and its row. The node queries rest on that
 * pairing and on the picture chosen during build.
 */
#include "run/catalogue.h"

#include "core/helpers.h"
#include "core/pkqerror.h"
#include "export/spreadsheet/spreadsheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

namespace pkq {

namespace {
// -1 marks a byte outside the base64 alphabet, "-" included, which is how decodeUtf7 finds the end
// of a shifted run.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

QString decodeWith(QStringConverter::Encoding encoding, const QByteArray &bytes, int skip)
{
    QStringDecoder dec(encoding, QStringConverter::Flag::Stateless);
    return dec.decode(bytes.mid(skip));
}

QString cell(const XlsxRange &range, int row, int column)
{
    // A sheet with fewer than three columns gives empty text for the absent ones. The row is not
    // checked here and must lie inside the range.
    if (column >= range.columnCount)
        return QString();
    return range.cell(row, column).toText();
}

QString readFailure(const QString &reason, const QString &path)
{
    return reason + QStringLiteral("\r\nErrore in apertura file Driver Packed Query [") + path + QStringLiteral("] .");
}
} // namespace

QString decodeUtf7(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    qsizetype i = 0;
    while (i < bytes.size()) {
        const char c = bytes.at(i);
        if (c != '+') {
            out += QLatin1Char(c);
            ++i;
            continue;
        }
        ++i;
        if (i < bytes.size() && bytes.at(i) == '-') {
            out += QLatin1Char('+');
            ++i;
            continue;
        }
        // nbits counts the bits not yet output. For "+AOk-" the values 0, 14 and 36 give 932 in 18
        // bits; 932 >> 2 is 233, U+00E9, and the two bits left over are dropped. nbits stays at 21
        // or below, so what the shift pushes out of the 32 bits has already been output.
        quint32 bits = 0;
        int nbits = 0;
        while (i < bytes.size()) {
            const int v = base64Value(bytes.at(i));
            if (v < 0)
                break;
            bits = (bits << 6) | quint32(v);
            nbits += 6;
            if (nbits >= 16) {
                nbits -= 16;
                out += QChar(char16_t((bits >> nbits) & 0xFFFF));
            }
            ++i;
        }
        // a "-" ends the shifted run and is absorbed; any other character stands for itself
        if (i < bytes.size() && bytes.at(i) == '-')
            ++i;
    }
    return out;
}

QString pilotDecodeText(const QByteArray &b)
{
    auto starts = [&b](std::initializer_list<unsigned char> mark) {
        if (b.size() < qsizetype(mark.size()))
            return false;
        qsizetype k = 0;
        for (unsigned char m : mark)
            if (static_cast<unsigned char>(b.at(k++)) != m)
                return false;
        return true;
    };
    if (starts({0xEF, 0xBB, 0xBF}))
        return decodeWith(QStringConverter::Utf8, b, 3);
    // Must be tried before UTF-16LE, whose mark FF FE is also the start of this one.
    if (starts({0xFF, 0xFE, 0x00, 0x00}))
        return decodeWith(QStringConverter::Utf32LE, b, 4);
    if (starts({0x00, 0x00, 0xFE, 0xFF}))
        return decodeWith(QStringConverter::Utf32BE, b, 4);
    if (starts({0xFF, 0xFE}))
        return decodeWith(QStringConverter::Utf16LE, b, 2);
    if (starts({0xFE, 0xFF}))
        return decodeWith(QStringConverter::Utf16BE, b, 2);
    // After the shift character, "/v" and four bits of the next character spell U+FEFF. Its last
    // two bits belong to the text that follows, hence four possible characters: 8, 9, + and /
    // stand for 60 to 63, which all begin with 1111.
    if (b.startsWith("+/v") && b.size() >= 4 && QByteArray("89+/").contains(b.at(3))) {
        QString text = decodeUtf7(b);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text;
    }
    return utf8OrAnsiDecode(b);
}

QVector<PilotRow> pilotRowsFromText(const QString &text)
{
    QString normal = text;
    // CR LF goes first; if lone CRs were replaced before it, every CR LF would turn into two
    // breaks and add an empty row.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = normal.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the line break that ends the last line opens no new one
    QVector<PilotRow> rows;
    rows.reserve(lines.size());
    for (const QString &line : lines) {
        const QStringList f = line.trimmed().split(QLatin1Char(';'));
        // value() gives an empty string past the end, so "A;B" yields an empty link, and a blank
        // line yields a row without caption, at which build stops.
        rows.append({f.value(0), f.value(1), f.value(2)});
    }
    return rows;
}

QVector<PilotRow> pilotRowsFromXlsx(const QString &path)
{
    XlsxReader reader(path);
    const XlsxRange range = reader.readUsedRange(0);
    QVector<PilotRow> rows;
    rows.reserve(range.rowCount);
    // The used range may start beyond A1: its columns are still the first three of the range.
    for (int r = 0; r < range.rowCount; ++r)
        rows.append({cell(range, r, 0), cell(range, r, 1), cell(range, r, 2)});
    return rows;
}

bool pilotFileLocked(const QString &path)
{
    if (fileLockedByOtherProcess(path))
        return true;
    const QFileInfo fi(path);
    return QFileInfo::exists(fi.absolutePath() + QStringLiteral("/.~lock.") + fi.fileName() + QLatin1Char('#'));
}

void PackedCatalogue::build(const QVector<PilotRow> &rows)
{
    m_nodes.clear();
    m_structure.clear();
    m_nodes.reserve(rows.size() * 2);
    m_structure.reserve(rows.size() * 2);
    QString previous;
    int group = -1;
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const PilotRow &row = rows.at(r);
        // An empty caption ends the catalogue, even if filled rows follow. Every entry therefore
        // has a caption, and the queries below use that to tell entries from group rows.
        if (row.caption.isEmpty())
            break;
        const QString trimmedGroup = row.group.trimmed();
        // Only neighbouring rows are compared: groups A, A, B, A give three group nodes, the last
        // a second A. Outer blanks are ignored in the comparison but kept in the node text.
        // previous starts empty, so entries with a blank group at the very top get no group node
        // and keep parent -1.
        if (trimmedGroup != previous) {
            TRecTW g;
            g.ttwStrValue = row.group;
            g.ttwLevel = 1;
            g.ttwImageIdx = ImgGroup;
            g.parent = -1;
            group = int(m_nodes.size());
            m_nodes.append(g);
            m_structure.append({row.group, QString(), QString()});
            previous = trimmedGroup;
        }
        const QString link = tmEnvVarConversion(row.link);
        TRecTW e;
        e.ttwStrValue = row.caption;
        e.ttwLevel = 2;
        // The picture is also the state that previewLink and runKind test, fixed at build time. A
        // link to a folder counts as missing.
        e.ttwImageIdx = !link.isEmpty() && QFileInfo(link).isFile() ? ImgEntry : ImgMissing;
        e.parent = group;
        m_nodes.append(e);
        m_structure.append({row.group, row.caption, link});
    }
}

QString PackedCatalogue::previewLink(int node) const
{
    if (node < 0 || node >= count())
        return QString();
    const PilotRow &s = m_structure.at(node);
    return !s.caption.isEmpty() && m_nodes.at(node).ttwImageIdx == ImgEntry ? s.link : QString();
}

PackedCatalogue::RunKind PackedCatalogue::runKind(int node) const
{
    if (node < 0 || node >= count() || m_structure.at(node).caption.isEmpty())
        return RunKind::None;
    return m_nodes.at(node).ttwImageIdx == ImgEntry ? RunKind::Run : RunKind::Missing;
}

QStringList PackedCatalogue::selectionLinks(QList<int> nodes) const
{
    // nodes is a copy, so the caller's list keeps its order. Ascending index is tree order; a node
    // listed twice gives its link twice.
    std::sort(nodes.begin(), nodes.end());
    QStringList out;
    for (int node : nodes)
        if (node >= 0 && node < count())
            out << m_structure.at(node).link;
    return out;
}

QString PackedCatalogue::missingMessage(int node) const
{
    // There is no range check: node must be a valid index, as it is once runKind has returned
    // Missing.
    const PilotRow &s = m_structure.at(node);
    return QStringLiteral("Selezionata Packed Query  [") + s.caption + QStringLiteral("]\r\n") + s.link
           + QStringLiteral("], errata o mancante");
}

PilotLoadResult tmReadDriverFile(const QString &qmPath)
{
    PilotLoadResult res;
    res.caption = QStringLiteral("Corvina Packed Query - Driver [..da definire..]");
    res.path = tmEnvVarConversion(qmPath);
    if (res.path.trimmed().isEmpty() || !QFileInfo(res.path).isFile()) {
        res.status = PilotLoadResult::Missing;
        res.statusText = QStringLiteral("Driver Packed Query [") + res.path + QStringLiteral("], non rilevato...");
        return res;
    }
    const bool xlsx = QFileInfo(res.path).suffix().toUpper() == QLatin1String("XLSX");
    res.copyPath = tmGetPathXlsDoc(xlsx ? QStringLiteral("XLSX") : QStringLiteral("TXT"), QStringLiteral("DrvPkq"))
                   + (xlsx ? QStringLiteral(".XLSX") : QStringLiteral(".TXT"));
    {
        // The copy is what is read: the pilot itself may stay open in another program.
        QFile source(res.path);
        if (!source.open(QIODevice::ReadOnly))
            throw PkqError(readFailure(source.errorString(), res.path));
        const QByteArray bytes = source.readAll();
        if (source.error() != QFileDevice::NoError)
            throw PkqError(readFailure(source.errorString(), res.path));
        QFile copy(res.copyPath);
        // A short write or a failed flush counts as a failure, since buffered data may be written
        // out only at the flush. Both files close with this block, before the copy is read.
        if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) || copy.write(bytes) != bytes.size()
            || !copy.flush())
            throw PkqError(readFailure(copy.errorString(), res.path));
    }
    // A lock does not stop the load: status and text change and the caption keeps its placeholder,
    // but the catalogue is still built from the copy.
    if (pilotFileLocked(res.path)) {
        res.status = PilotLoadResult::Locked;
        res.statusText =
            QStringLiteral("Driver Packed Query [") + res.path + QStringLiteral("], impegnato da altro processo...");
    } else {
        res.caption = QStringLiteral("Corvina Packed Query - Driver [") + res.path + QStringLiteral("]");
    }
    QVector<PilotRow> rows;
    if (xlsx) {
        // Reader failures become PkqError naming the pilot, not the copy, as in the text branch.
        try {
            rows = pilotRowsFromXlsx(res.copyPath);
        } catch (const std::exception &e) {
            throw PkqError(readFailure(errorText(e), res.path));
        }
    } else {
        QFile f(res.copyPath);
        if (!f.open(QIODevice::ReadOnly))
            throw PkqError(readFailure(f.errorString(), res.path));
        rows = pilotRowsFromText(pilotDecodeText(f.readAll()));
    }
    res.catalogue.build(rows);
    return res;
}

} // namespace pkq
