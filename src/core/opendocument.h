#pragma once
#include <QString>

namespace pkq {

// Opens a file with the desktop's opener (xdg-open; CORVINA_PKQ_OPENER names another program).
// Raises "Il file selezionato [file] è inesistente." for a missing file and "Il file selezionato
// [file] è già impegnato da altro processo." when it cannot be opened for reading.
void tmGlobalOpenDocument(const QString &qmFileName);

} // namespace pkq
