#pragma once
// The masking rules store: the in-memory copy of the masking rules (CRVN_GEN_MSKDBR) and of the
// exemptions (CRVN_GEN_MSKEXL), loaded at start-up from the masking-centre workbook
// "CRVN_DDMskCenter.xlsx" into the work area of the local stores (LocalStores::fdDDMCnn) and read
// by the rewrite on its read-only connection (LocalStores::fdDDMLocal).
//
// The workbook: sheet 1 the rules (DRIVER_ID, MSK_USRPRF, MSK_PRFLVL, TBCREATOR, TBNAME, NAME,
// STM_MSK_FLD), sheet 2 the exemptions (DRIVER_ID, MSK_USRPRF, MSK_PRFLVL); the first row of each
// used range holds the headings. It is normally protected by the password of the installation
// setting nmDDMskCenterPassword; an unprotected workbook loads too.
#include <QString>

namespace pkq {

class LocalStores;

// Whether another process uses the workbook: it holds a lock on the file (flock or a POSIX record
// lock that conflicts with reading), or the spreadsheet program's lock file "~$" + name lies beside
// it. A file that cannot be opened for reading counts as in use too.
bool tmDDMskCenterInUse(const QString &qmFileName);

// Reloads both tables of the work area from the workbook qmFileName. True when both were
// reloaded; false when the file is in use by another process (nothing changed). A workbook that
// cannot be opened or read (wrong password, damaged package, a sheet with more columns than its
// table) raises PkqError with its reason, a CR LF and "Errore in apertura file driver DMM [" +
// file + "] ."; the tables then keep what they held. Rows with every cell empty are skipped.
bool tmUpdateDMMCenter(LocalStores &stores, const QString &qmFileName);
bool tmUpdateDMMCenter(LocalStores &stores, const QString &qmFileName, const QString &qmPassword);

// Gives stores the importer of the masking-centre workbook (tmUpdateDMMCenter with the
// installation's password), used by its start-up configuration.
void installMaskingCentre(LocalStores &stores);

} // namespace pkq
