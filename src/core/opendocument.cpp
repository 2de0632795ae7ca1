/*
 * Checks that the path is a file that can be read, then hands it to an external program that runs
 * on independently. A failed check raises, so the later steps see only a file that passed.
 */
#include "core/opendocument.h"
#include "core/pkqerror.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace pkq {

void tmGlobalOpenDocument(const QString &qmFileName)
{
    if (!QFileInfo(qmFileName).isFile())
        tmRaiseErrorMessage(QStringLiteral("Il file selezionato [") + qmFileName + QStringLiteral("] è inesistente."));
    QFile probe(qmFileName);
    if (!probe.open(QIODevice::ReadOnly))
        tmRaiseErrorMessage(QStringLiteral("Il file selezionato [") + qmFileName
                            + QStringLiteral("] è già impegnato da altro processo."));
    probe.close();
    QString opener = qEnvironmentVariable("CORVINA_PKQ_OPENER");
    if (opener.isEmpty())
        opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // True from startDetached means only that the opener started, not that it managed to show the
    // document.
    if (opener.isEmpty() || !QProcess::startDetached(opener, {QFileInfo(qmFileName).absoluteFilePath()}))
        tmRaiseErrorMessage(QStringLiteral("Impossibile aprire il file [") + qmFileName
                            + QStringLiteral("]: nessun programma associato."));
}

} // namespace pkq
