#pragma once
#include <QString>

namespace pkq {

// Writes the template pilot workbook "TemplatePkQ.XLSX" into the folder (created when missing;
// raises "Creazione cartella [ ...] non permessa." when it cannot be) and returns its path.
// Raises "Impossibile generare file con MS Excel." when the workbook cannot be written.
QString tmGenerateTemplatePilot(const QString &baseFolder);

} // namespace pkq
