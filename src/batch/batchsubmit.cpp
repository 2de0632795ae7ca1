/*
 * Runs a selection of packed queries unattended, one separate child process per file.
 * tmBatchSubmit takes the cleaned paths from tmBatchSelectionList, asks the user, then for each
 * path removes the log named by tmStaleBatchLogName before it starts the child through
 * tmExecNewProcess. Nothing waits for the children, so the returned count says how many started,
 * not how they ended.
 */
#include "batch/batchsubmit.h"
#include "batch/processes.h"
#include "core/interaction.h"
#include "core/pkqerror.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

namespace pkq {

QString tmStaleBatchLogName(const QString &qmPackedFile)
{
    const QFileInfo info(qmPackedFile.trimmed());
    QString name = QStringLiteral("crvnLog_") + info.fileName();
    // The prefix holds no dot, so only a dot of the file name can be found: a.b.pkq keeps a.b, and
    // a name without a dot stays whole.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return info.path() + QLatin1Char('/') + name + QStringLiteral(".log");
}

QStringList tmBatchSelectionList(const QStringList &qmNodePaths)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &raw : qmNodePaths) {
        const QString path = raw.trimmed();
        if (path.isEmpty() || !QFileInfo(path).isFile())
            continue;
        // The folded text serves only for comparing; out keeps the first spelling, so /q/A.pkq
        // followed by /q/a.pkq leaves /q/A.pkq.
        const QString key = path.toCaseFolded();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out << path;
    }
    return out;
}

int tmBatchSubmit(const QStringList &qmNodePaths, const QString &dsnApplicationName, int qmPauseMs)
{
    const QStringList paths = tmBatchSelectionList(qmNodePaths);
    if (paths.isEmpty())
        tmRaiseErrorMessage(QStringLiteral(
            "Nessun elemento selezionato è valido. Non è possibile procedere alla esecuzione in batch."));
    if (!ui().askYesNo(QStringLiteral("Conferma"),
                       QStringLiteral("Confermi esecuzione batch per [") + QString::number(paths.size())
                           + QStringLiteral("] elementi selezionati?"),
                       false))
        return 0;

    int started = 0;
    {
        BusyScope busy;
        const QString program = dsnApplicationName.trimmed();
        for (const QString &path : paths) {
            const QString stale = tmStaleBatchLogName(path);
            if (QFileInfo::exists(stale))
                QFile::remove(stale); // a log that cannot be deleted does not stop the child
            // The path travels as one argument, whatever characters it holds.
            if (tmExecNewProcess(program, QStringList{path}, ShowHidden)) {
                ++started;
                // The pause follows the last child too and blocks this thread: three started
                // children at 1000 ms take at least three seconds.
                if (qmPauseMs > 0)
                    QThread::msleep(ulong(qmPauseMs));
            }
        }
    }
    ui().setStatusText(
        StatusArea::Main, 0,
        QStringLiteral("Eseguita sottomissione in batch, è possibile monitorare tramite il cruscotto dedicato"));
    return started;
}

} // namespace pkq
