/*
 * Builds a sample workbook with libxlsxwriter in the given folder and returns its path. The sheet
 * is written under a temporary name beside the target and takes the final name only once the
 * library has closed it without error. When closing, replacing or renaming fails, the temporary
 * file is removed before the error is raised.
 */
#include "core/templatepilot.h"
#include "core/config.h"
#include "core/pkqerror.h"

#include <QFile>
#include <QFileInfo>
#include <xlsxwriter.h>

namespace pkq {

QString tmGenerateTemplatePilot(const QString &baseFolder)
{
    ensureBaseFolder(baseFolder);
    // The name is appended as it stands, so baseFolder must end with a path separator.
    const QString target = baseFolder + QStringLiteral("Template") + QStringLiteral("PkQ") + QStringLiteral(".XLSX");
    const QString temp = target + QStringLiteral(".part");
    QFile::remove(temp);

    const QByteArray tempPath = QFile::encodeName(temp);
    lxw_workbook *wb = workbook_new(tempPath.constData());
    if (!wb)
        tmRaiseErrorMessage(QStringLiteral("Impossibile generare file con MS Excel."));
    lxw_worksheet *ws = workbook_add_worksheet(wb, "CorvinaPacked");

    lxw_format *text = workbook_add_format(wb);
    format_set_num_format(text, "@");
    format_set_align(text, LXW_ALIGN_LEFT);
    lxw_format *header = workbook_add_format(wb);
    format_set_num_format(header, "@");
    format_set_align(header, LXW_ALIGN_LEFT);
    format_set_align(header, LXW_ALIGN_VERTICAL_CENTER);
    format_set_bold(header);
    format_set_border(header, LXW_BORDER_THIN);
    format_set_bg_color(header, LXW_COLOR_YELLOW);
    format_set_pattern(header, LXW_PATTERN_SOLID);

    static const char *rows[][3] = {
        {"Area", "Funzione", "Link"},
        {"Lista", "Interrogazione tipo 001", "C:\\QueryPacked\\Int001.txt"},
        {"Lista", "Interrogazione tipo 002", "C:\\QueryPacked\\Int002.txt"},
        {"Lista", "Interrogazione tipo 003", "C:\\QueryPacked\\Int003.txt"},
        {"Monitoraggio", "Query monitoraggio 001", "%userprofile%\\RemoteQueryPacked\\QryMon001.txt"},
        {"Monitoraggio", "Query monitoraggio 002", "%userprofile%\\RemoteQueryPacked\\QryMon002.txt"},
        {"Monitoraggio", "Query monitoraggio 003", "%userprofile%\\RemoteQueryPacked\\QryMon003.txt"},
        {"Update", "Aggiornamento dati 001", "%userprofile%\\RemoteQueryPacked\\UpdQryMon001.txt"},
    };
    // Column widths fitted to the longest text of each column.
    double widths[3] = {0, 0, 0};
    // The bounds 8 and 3 repeat the size of rows: a row added to the table needs the bound raised
    // here too.
    for (lxw_row_t r = 0; r < 8; ++r)
        for (lxw_col_t c = 0; c < 3; ++c) {
            worksheet_write_string(ws, r, c, rows[r][c], r == 0 ? header : text);
            widths[c] = std::max(widths[c], double(strlen(rows[r][c])) + 2);
        }
    // Set on whole columns, the text format also covers the empty cells below the samples. The
    // third column becomes 50 wide: its longest path has 48 characters, plus 2.
    for (lxw_col_t c = 0; c < 3; ++c)
        worksheet_set_column(ws, c, c, widths[c], text);
    worksheet_freeze_panes(ws, 1, 0);
    worksheet_set_selection(ws, 0, 0, 0, 0);
    // The file is assembled here, so write errors show up now. The call also frees the workbook
    // with its sheet and formats, even when it fails.
    const lxw_error err = workbook_close(wb);
    if (err != LXW_NO_ERROR) {
        QFile::remove(temp);
        tmRaiseErrorMessage(QStringLiteral("Impossibile generare file con MS Excel."));
    }
    // QFile::rename does not replace an existing file, so the old workbook has to go first.
    if (QFileInfo::exists(target) && !QFile::remove(target)) {
        QFile::remove(temp);
        tmRaiseErrorMessage(QStringLiteral("Impossibile generare file con MS Excel."));
    }
    if (!QFile::rename(temp, target)) {
        QFile::remove(temp);
        tmRaiseErrorMessage(QStringLiteral("Impossibile generare file con MS Excel."));
    }
    return target;
}

} // namespace pkq
