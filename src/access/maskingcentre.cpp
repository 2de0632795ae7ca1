// The masking rules store: loading the masking-centre workbook into the work area.
#include "access/maskingcentre.h"
#include "access/officecrypto.h"
#include "core/config.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/localstore.h"
#include "core/pkqerror.h"
#include "export/spreadsheet/spreadsheet.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pkq {

namespace {

// One table of the work area and the sheet that fills it.
struct RuleTable {
    int sheet;
    const char *table;
    int fields;
};
const RuleTable kRules{0, "msk.CRVN_GEN_MSKDBR", 7};
const RuleTable kExemptions{1, "msk.CRVN_GEN_MSKEXL", 3};

// The records of one sheet: every row of the used range after the headings, each cell's text
// trimmed, as many fields as the range has columns. Rows with every cell empty are left out.
std::vector<QStringList> sheetRecords(XlsxReader &reader, const RuleTable &t, const QString &path)
{
    if (t.sheet >= reader.sheetNames().size())
        throw PkqError(QStringLiteral("Foglio di lavoro [%1] inesistente nel file [%2].").arg(t.sheet + 1).arg(path));
    const XlsxRange range = reader.readUsedRange(t.sheet);
    if (range.columnCount > t.fields)
        throw PkqError(QStringLiteral("Il foglio [%1] del file [%2] ha %3 colonne: ne sono attese al più %4.")
                           .arg(range.sheetName, path)
                           .arg(range.columnCount)
                           .arg(t.fields));
    std::vector<QStringList> records;
    for (int r = 1; r < range.rowCount; ++r) {
        QStringList record;
        bool any = false;
        for (int c = 0; c < range.columnCount; ++c) {
            record << range.cell(r, c).toText().trimmed();
            any = any || !record.constLast().isEmpty();
        }
        if (any)
            records.push_back(std::move(record));
    }
    return records;
}

// Empties a table of the work area and appends the records, fields past the record's end Null.
void refill(DbConnection &cnn, const RuleTable &t, const std::vector<QStringList> &records)
{
    cnn.execute(QStringLiteral("DELETE FROM ") + QLatin1String(t.table));
    QString marks;
    for (int i = 0; i < t.fields; ++i)
        marks += i ? QStringLiteral(", ?") : QStringLiteral("?");
    DbQuery insert(&cnn);
    insert.setSQL(QStringLiteral("INSERT INTO ") + QLatin1String(t.table) + QStringLiteral(" VALUES (") + marks
                  + QStringLiteral(")"));
    insert.prepare();
    for (const QStringList &record : records) {
        for (int i = 0; i < t.fields; ++i)
            insert.setParam(i, i < record.size() ? QVariant(record.at(i)) : QVariant());
        insert.execute();
    }
}

} // namespace

bool tmDDMskCenterInUse(const QString &qmFileName)
{
    // The spreadsheet program's lock file beside the workbook.
    const QFileInfo info(qmFileName);
    if (QFileInfo::exists(info.absolutePath() + QStringLiteral("/~$") + info.fileName()))
        return true;
    const QByteArray name = QFile::encodeName(qmFileName);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT;
    bool inUse = false;
    // A whole-file lock (flock) held by another open of the file refuses a shared one.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        inUse = errno == EWOULDBLOCK;
    else
        ::flock(fd, LOCK_UN);
    // A POSIX record lock for writing, held by another process, conflicts with reading.
    if (!inUse) {
        struct flock probe = {};
        probe.l_type = F_RDLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0;
        probe.l_len = 0;
        inUse = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    }
    ::close(fd);
    return inUse;
}

bool tmUpdateDMMCenter(LocalStores &stores, const QString &qmFileName)
{
    return tmUpdateDMMCenter(stores, qmFileName, maskingCentreSettings().nmDDMskCenterPassword);
}

bool tmUpdateDMMCenter(LocalStores &stores, const QString &qmFileName, const QString &qmPassword)
{
    BusyScope busy;
    if (tmDDMskCenterInUse(qmFileName))
        return false;

    // Open the workbook (decrypting it when it is protected) and read both sheets.
    std::vector<QStringList> rules, exemptions;
    try {
        std::unique_ptr<XlsxReader> reader;
        if (ooxmlIsCompoundFile(qmFileName))
            reader = std::make_unique<XlsxReader>(ooxmlDecryptPackage(qmFileName, qmPassword), qmFileName);
        else
            reader = std::make_unique<XlsxReader>(qmFileName);
        rules = sheetRecords(*reader, kRules, qmFileName);
        exemptions = sheetRecords(*reader, kExemptions, qmFileName);
    } catch (const std::exception &e) {
        throw PkqError(errorText(e) + QStringLiteral("\r\nErrore in apertura file driver DMM [") + qmFileName
                       + QStringLiteral("] ."));
    }

    // Both tables are replaced together: a failure leaves them as they were.
    DbConnection &cnn = stores.fdDDMCnn;
    cnn.startTransaction();
    try {
        refill(cnn, kRules, rules);
        refill(cnn, kExemptions, exemptions);
        cnn.commit();
    } catch (...) {
        cnn.rollback();
        throw;
    }
    return true;
}

void installMaskingCentre(LocalStores &stores)
{
    stores.setDDMskCenterImporter([&stores](const QString &path) { return tmUpdateDMMCenter(stores, path); });
}

} // namespace pkq
