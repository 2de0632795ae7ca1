#pragma once
// The packed query catalogue: the pilot file (XLSX or text, columns Area, Funzione, Link) read
// into a two-level tree of groups and entries, with the structure table that maps every tree node
// to its group, caption and link. No widgets: the catalogue tree of the main window shows what
// this holds.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace pkq {

// One row of a pilot file: group ("Area"), caption ("Funzione"), link ("Link").
struct PilotRow {
    QString group, caption, link;
    bool operator==(const PilotRow &o) const = default;
};

// Pictures of the tree nodes.
enum CatalogueImage : int { ImgGroup = 39, ImgEntry = 7, ImgMissing = 73 };

// Tree node data (TRecTW): text shown, level (1 group, 2 entry), picture; parent is the index of
// the group node, -1 for a node at the top level.
struct TRecTW {
    QString ttwStrValue;
    int ttwLevel = 1;
    int ttwImageIdx = ImgGroup;
    int parent = -1;
};

// The text of a text pilot: the byte-order mark decides the encoding (UTF-8, UTF-16 in either
// byte order, UTF-32 marks, UTF-7); without one, UTF-8 when the bytes are valid UTF-8, otherwise
// the system ANSI code page.
QString pilotDecodeText(const QByteArray &bytes);
// Decodes UTF-7 (RFC 2152) text; the mark, when present, is kept as U+FEFF.
QString decodeUtf7(const QByteArray &bytes);

// Lines of a text pilot, each trimmed and split at ";" into three columns (the rest ignored,
// missing ones empty). Every line gives a row, the header included.
QVector<PilotRow> pilotRowsFromText(const QString &text);
// The used range of the first worksheet of an XLSX pilot, first three columns.
QVector<PilotRow> pilotRowsFromXlsx(const QString &path);

// True when another process holds a lock on the file (a POSIX or BSD lock, or the lock file an
// office suite leaves beside a document it has open).
bool pilotFileLocked(const QString &path);

// The catalogue read from a pilot: nodes in tree order and the structure table zptStructurePKQ
// (row i belongs to node i; group rows hold the group and empty caption and link).
class PackedCatalogue {
public:
    // Builds the tree from the pilot rows (the first one, the header, is skipped). fileExists
    // decides the picture of an entry; by default the file system is asked.
    void build(const QVector<PilotRow> &rows);

    const QVector<TRecTW> &nodes() const { return m_nodes; }
    const QVector<PilotRow> &zptStructurePKQ() const { return m_structure; }
    int count() const { return int(m_nodes.size()); }
    // More than 20 nodes: only the first one starts expanded.
    bool startCollapsed() const { return count() > 20; }

    // Click: the link of an entry whose file exists, else empty.
    QString previewLink(int node) const;

    enum class RunKind { None, Run, Missing };
    // Double click or "Esecuzione Packed": what to do with the node.
    RunKind runKind(int node) const;
    // "Selezionata Packed Query  [" + caption + "]" + CR LF + link + "], errata o mancante".
    QString missingMessage(int node) const;
    // The links of the given nodes in tree order (whatever order they were selected in), one per
    // node, empty for a group; nodes outside the catalogue are left out.
    QStringList selectionLinks(QList<int> nodes) const;

private:
    QVector<TRecTW> m_nodes;
    QVector<PilotRow> m_structure;
};

// What loading a pilot file gives the window.
struct PilotLoadResult {
    enum Status { Loaded, Missing, Locked } status = Loaded;
    QString path;       // the pilot path with placeholders expanded
    QString copyPath;   // the copy under the base folder that was read
    QString caption;    // window caption
    QString statusText; // text of main status panel 0 (empty when loaded normally)
    PackedCatalogue catalogue;
};

// tmLoadDriverFile without the tree: expands the path, copies the pilot under the base folder
// (XLSX/DrvPkq_<timestamp>.XLSX or TXT/DrvPkq_<timestamp>.TXT) and reads the copy. A missing pilot
// gives status Missing and no catalogue. Raises PkqError when the pilot cannot be copied or read.
PilotLoadResult tmReadDriverFile(const QString &qmPath);

} // namespace pkq
