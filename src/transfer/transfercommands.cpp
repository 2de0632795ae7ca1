/*
 * Carries out both host transfer commands through one sequence, runCommand. The command's options
 * become a TransferOrder; a send that names no file first has writeQueryFile write the query's
 * rows to the local file, then transfer() fills the parameters of a HostTransfer and runs it. An
 * appending receive sets the earlier local file aside first and joins it with the received data
 * afterwards. The activity log stays open across these steps, so an error path that reports a
 * failure here closes it before raising.
 */
#include "transfer/transfercommands.h"
#include "core/activitylog.h"
#include "core/connsetup.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "export/statementrows.h"
#include "import/hostlayout.h"
#include "maintenance/valueliterals.h"
#include "run/commandlog.h"
#include "run/virtualstmt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace pkq {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The function-local static is built on first use, so a presenter can be set during start-up
// whatever the order of initialisation. Until one is set the function object is empty, which
// tmRunHostTransfer tests.
HostTransferPresenter &presenter()
{
    static HostTransferPresenter fn;
    return fn;
}

QString now() { return activityLogTime(); }

// What a command was asked to do, read from its options.
struct TransferOrder {
    bool send = true;
    QString localFile;
    // Path of the record layout; when that file exists, transfer() switches to converted binary
    // whatever type is set here.
    QString copyBook;
    TransferType type = TransferType::Text;
    // Column names are written only when the file is created; ONLYROW turns them off.
    bool header = true;
    // True while the local file has to be produced from the query; a FILEN value or a receive
    // turns it off.
    bool query = true;
    bool append = false;
    // The complete SITE command, or empty when nothing is to be allocated.
    QString site;
    QString operationWord;
    QString host;
};

// Defaults are set first, options override them, and the receive block comes last because it
// resets what applies only to a send. A HOSTPARM given with a receive is therefore dropped.
TransferOrder readOrder(SpecialCommandCall &call)
{
    const SpecialOptions &o = call.options;
    TransferOrder t;
    // Anything but this name is handled as a receive.
    t.send = call.locFromVirtual == QLatin1String("FTPSENDDATATOHOST");
    t.localFile = tmGetPathXlsDoc(QStringLiteral("TXT"), QStringLiteral("TrxPfm")) + QStringLiteral(".TXT");
    t.operationWord = QStringLiteral("Trasferimento");
    t.header = !o.flag(QStringLiteral("ONLYROW"));
    t.append = o.flag(QStringLiteral("ADDF"));
    if (o.flag(QStringLiteral("BINARY")))
        t.type = TransferType::Binary;
    // Tested after BINARY, so BINARYCONV wins when both are given.
    if (o.flag(QStringLiteral("BINARYCONV")))
        t.type = TransferType::BinaryConverted;
    if (o.hasValue(QStringLiteral("FILEN"))) {
        t.localFile = tmEnvVarConversion(o.value(QStringLiteral("FILEN"))).trimmed();
        t.query = false;
    }
    t.copyBook = tmEnvVarConversion(o.value(QStringLiteral("COPYB"))).trimmed();
    if (o.hasValue(QStringLiteral("HOSTPARM")))
        t.site = QStringLiteral("SITE ") + o.value(QStringLiteral("HOSTPARM")).trimmed();
    if (!t.send) {
        t.header = true;
        t.query = false;
        t.site.clear();
        t.operationWord = QStringLiteral("Ricezione");
    }
    t.host = call.locToTable.trimmed();
    return t;
}

// One value of the written file: the field's text as flat files take it, apostrophes kept,
// control characters blanked; a Null as an empty text.
QString sentValue(const FieldValue &f)
{
    const QString text = f.isNull ? QString() : fieldValueText(f);
    return tmSetValCmpExtra(QStringLiteral("SQLITE"), text, QStringLiteral("'"), f, false, true);
}

// Writes the rows of the command's query into the local file (created with its header, or
// extended without one) and returns the rows written. The file changes only when the query has
// been read to its end.
qint64 writeQueryFile(SpecialCommandCall &call, const TransferOrder &t, ActivityLog &log)
{
    const bool local = call.options.flag(QStringLiteral("CRVN_VTAB"));
    std::unique_ptr<StatementRows> rows;
    // The cursor is opened before the local file is touched, so a failure here leaves the file
    // alone. The code below dereferences rows and so relies on the raising call not returning.
    try {
        rows = std::make_unique<StatementRows>(call, local, 0);
    } catch (const std::exception &) {
        rows.reset();
        log.write(QStringLiteral("*** ERRORE [Generico, non determinabile] ***"));
        log.close();
        tmRaiseErrorMessage(QStringLiteral("Funzione [") + call.locFromVirtual
                            + QStringLiteral("], rilevato errore bloccante in apertura cursore."));
    }
    QDir().mkpath(QFileInfo(t.localFile).absolutePath());
    // Decides between extending and creating: an existing file has its content carried over and
    // gets no second header, a new one starts with the column names if wanted.
    const bool exists = QFileInfo::exists(t.localFile);
    QSaveFile out(t.localFile);
    // Without the fallback, open() fails when no temporary file can be created beside the target,
    // instead of writing straight into the target.
    out.setDirectWriteFallback(false);
    qint64 written = 0;
    QString failure;
    try {
        if (!out.open(QIODevice::WriteOnly))
            throw PkqError(out.errorString());
        // A QSaveFile starts empty, so extending means copying the earlier content into it first;
        // the new rows then follow.
        if (exists) {
            QFile old(t.localFile);
            if (!old.open(QIODevice::ReadOnly))
                throw PkqError(old.errorString());
            while (!old.atEnd())
                out.write(old.read(1 << 20));
        } else if (t.header) {
            const QString header = rows->names().join(QLatin1Char(';'));
            // A header such as "ID;NAME" is written as " ID;NAME", since spreadsheet programs can
            // take a file whose first two characters are ID for the SYLK format.
            out.write(ansiEncode(header.startsWith(QLatin1String("ID")) ? QLatin1Char(' ') + header : header));
            out.write("\r\n");
        }
        QByteArray buf;
        QString line;
        while (!stopRequested(call) && rows->next()) {
            const FieldRow row = rows->row();
            line.clear();
            for (qsizetype i = 0; i < row.size(); ++i) {
                // The separator goes before each value but the first, so three values give "A;B;C"
                // with none at the end.
                if (i)
                    line += QLatin1Char(';');
                line += sentValue(row.at(i));
            }
            buf += ansiEncode(line);
            buf += "\r\n";
            ++written;
            // Rows are gathered up to 1 << 20 = 1,048,576 bytes and written in one go. Events are
            // processed only at these points, so a small result never reaches this call.
            if (buf.size() >= (1 << 20)) {
                if (out.write(buf) != buf.size())
                    throw PkqError(out.errorString());
                buf.clear();
                ui().processEvents();
            }
        }
        // Writes what is left in the buffer, then commits. A short write skips the commit, so the
        // target is not replaced by an incomplete file.
        if (out.write(buf) != buf.size() || !out.commit())
            throw PkqError(out.errorString());
    } catch (const std::exception &e) {
        // The error is only noted here, so that the statement is released before the failure is
        // logged and raised.
        failure = errorText(e);
    }
    rows.reset();
    if (!failure.isEmpty()) {
        // Drops the temporary file; the local file keeps its earlier content.
        out.cancelWriting();
        log.write(QStringLiteral("*** ERRORE [Errore rilevato in sede di scrittura file : ") + t.localFile
                  + QStringLiteral("] ***") + kCrLf + failure);
        log.close();
        tmRaiseErrorMessage(QStringLiteral("Funzione [") + call.locFromVirtual
                            + QStringLiteral("], rilevato errore bloccante."));
    }
    return written;
}

// The transfer of a command: the connection of the packed query, the layout of the guide file.
void transfer(SpecialCommandCall &call, const TransferOrder &t, const QString &qmLocal, PkqSession &session,
              ActivityLog &log)
{
    // The connection is a shared instance, so it is configured from this command's session before
    // HostTransfer uses it.
    FtpConnection &conn = FtpConnection::instance();
    conn.configure(session.config);
    const ConnectionFields *f = call.context ? call.context->fields : nullptr;
    HostTransfer transfer(conn);
    HostTransferParams &p = transfer.params;
    // Without connection fields the server, user, password and operating system keep their empty
    // defaults.
    if (f) {
        conn.environments = f->credentialsRequest();
        p.srcFtpServer = p.srcDesAmbLav = f->cnnFtpServer;
        p.srcUserName = f->cnnUser_Name_Orig;
        p.srcPassword = f->cnnPassword;
        p.srcOpSystem = f->cnnOpSystem;
    }
    // Handed over only when set, so externalStop otherwise remains an empty function.
    if (call.context && call.context->stopRequested)
        transfer.externalStop = call.context->stopRequested;
    p.srcHostFileName = t.host;
    p.srcPcFileName = qmLocal;
    // Host-side appending applies to a send only; for a receive, runCommand does the appending on
    // local files.
    p.srcFtpAppendFileDest = t.send && t.append;
    p.srcTransferType = t.type;
    p.srcTransferDirection = t.send ? TransferDirection::Send : TransferDirection::Receive;
    p.srcFtpCloseAtEnd = true;
    p.srcCMDAllocateFileHOST = t.site;
    // A layout file that exists overrides the type read from the options, even BINARY. A path that
    // does not exist is ignored and the chosen type stays.
    if (!t.copyBook.isEmpty() && QFileInfo::exists(t.copyBook)) {
        p.layout = tmLoadGuideFile(t.copyBook); // its validation messages stop the command
        p.srcTransferType = TransferType::BinaryConverted;
    }
    const bool batch = session.run.dsnBatchExecution;
    if (batch)
        log.write(QStringLiteral("*** Credenziali FTP : utente [") + p.srcUserName
                  + QStringLiteral("] della packed query (esecuzione senza operatore) ***"));
    tmRunHostTransfer(transfer, batch);
    // The transfer's own log is copied before the outcome is tested, so it is recorded for failed
    // transfers too.
    const QString memo = transfer.logText().trimmed();
    if (!memo.isEmpty())
        log.write(memo);
    if (!transfer.srcFtpOkEnd) {
        // A transfer that failed or was stopped is no success: the command says so.
        const QString reason = transfer.message.isEmpty() ? QStringLiteral("Interruzione trasferimento eseguito.")
                                                          : transfer.message;
        log.write(QStringLiteral("*** ERRORE [Trasferimento non completato] ***"));
        log.write(QStringLiteral("*** Operazione completata : ") + now() + QStringLiteral(" ***") + kCrLf);
        log.close();
        tmRaiseErrorMessage(QStringLiteral("Funzione [") + call.locFromVirtual + QStringLiteral("], ") + reason);
    }
}

// The number of rows goes only to the log; a command that completes returns 0, and failures leave
// by exception.
qint64 runCommand(SpecialCommandCall &call)
{
    CommandLog cl(call);
    ActivityLog &log = cl.log;
    const TransferOrder t = readOrder(call);

    log.open();
    log.write(QStringLiteral("*** ") + t.operationWord + QStringLiteral(" Avvio : ") + now() + QStringLiteral(" ***"));
    log.write(QStringLiteral("*** File Remoto : ") + t.host);
    if (!t.site.isEmpty())
        log.write(QStringLiteral("*** Allocazione : ") + t.site + QStringLiteral(" ***"));

    // -1 means that no query was run, so the record line is left out; a query without rows still
    // logs 0.
    qint64 rows = -1;
    if (t.send && t.query) {
        log.write(call.query().trimmed());
        BusyScope busy;
        rows = writeQueryFile(call, t, log);
    }
    // Built after writeQueryFile so that the size is that of the file just written. For a receive
    // it describes the local file as it was before the download.
    const QFileInfo info(t.localFile);
    log.write(QStringLiteral("*** File Locale : ") + t.localFile);
    log.write(QStringLiteral("*** File size   : ") + (info.exists() ? tmSetNumFmt(info.size()) : QStringLiteral("-1")));
    if (rows >= 0)
        log.write(QStringLiteral("*** Record n.   : ") + tmSetNumFmt(rows));
    log.write(QStringLiteral("*** FTP *** "));

    if (t.send) {
        // A missing file, a folder, or a file of 0 or 1 bytes is refused before any connection is
        // attempted. A file holding just one CR LF has 2 bytes and passes.
        if (!info.isFile() || info.size() < 2) {
            const QString message = QStringLiteral("File da trasferire [") + t.localFile
                                    + QStringLiteral("], vuoto, errato o mancante, funzione interrotta.");
            log.write(QStringLiteral("*** ERRORE [Generico, rilevato in fase di avviamento] *** "));
            log.write(QStringLiteral("*** ") + message);
            log.close();
            tmRaiseErrorMessage(message);
        }
        transfer(call, t, t.localFile, cl.session, log);
    } else {
        QString received = t.localFile;
        QString moved;
        // With nothing to append to, the receive goes straight to the local file.
        const bool appending = t.append && QFileInfo::exists(t.localFile);
        if (appending) {
            // The earlier content waits in a work file; the data arrive in another one.
            const QString stamp = timeStamp14();
            const QString folder = appPaths().baseFolder + QStringLiteral("TXT") + pathSeparator();
            QDir().mkpath(folder);
            moved = folder + QStringLiteral("RcvTmp_") + stamp + QStringLiteral(".TXT");
            received = folder + QStringLiteral("RcvDup_") + stamp + QStringLiteral(".TXT");
            // Copy and remove are tried only when the rename fails. If the removal fails too, the
            // command stops with the local file still in place.
            if (!QFile::rename(t.localFile, moved) && !(QFile::copy(t.localFile, moved) && QFile::remove(t.localFile))) {
                log.close();
                tmRaiseErrorMessage(QStringLiteral("Errore rilevato in sede di scrittura file [") + moved
                                    + QStringLiteral("]."));
            }
        }
        // Without appending, a file already there is replaced only by a complete download.
        try {
            transfer(call, t, received, cl.session, log);
        } catch (...) {
            // The earlier content goes back where it was: a failed receive changes nothing.
            if (appending && !QFileInfo::exists(t.localFile))
                QFile::copy(moved, t.localFile);
            // Passes on the original exception, so the caller sees the reason of the failed
            // transfer.
            throw;
        }
        if (appending && QFileInfo::exists(received) && QFileInfo::exists(moved))
            tmConcatenateFiles({received, moved}, t.localFile);
    }
    log.write(QStringLiteral("*** Operazione completata : ") + now() + QStringLiteral(" ***") + kCrLf);
    log.close();
    return 0;
}

} // namespace

void setHostTransferPresenter(HostTransferPresenter qmPresenter) { presenter() = std::move(qmPresenter); }

// The presenter is bypassed in batch runs even when one is set, since nobody is there to answer a
// window.
void tmRunHostTransfer(HostTransfer &qmTransfer, bool qmBatch)
{
    if (!qmBatch && presenter())
        presenter()(qmTransfer);
    else
        qmTransfer.run();
}

void tmConcatenateFiles(const QStringList &qmInputs, const QString &qmOutput)
{
    QSaveFile out(qmOutput);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        throw PkqError(QStringLiteral("Errore rilevato in sede di scrittura file [") + qmOutput
                       + QStringLiteral("].") + kCrLf + out.errorString());
    // Blocks of 1 MiB keep memory use bounded: an input of 2.5 MiB takes three reads. An empty
    // input adds nothing, and an empty list gives an empty output.
    for (const QString &input : qmInputs) {
        QFile in(input);
        if (!in.open(QIODevice::ReadOnly)) {
            out.cancelWriting();
            throw PkqError(in.errorString() + kCrLf + QStringLiteral("Errore in apertura file origine [") + input
                           + QStringLiteral("] ."));
        }
        while (!in.atEnd()) {
            const QByteArray block = in.read(1 << 20);
            if (out.write(block) != block.size()) {
                out.cancelWriting();
                throw PkqError(QStringLiteral("Errore rilevato in sede di scrittura file [") + qmOutput
                               + QStringLiteral("].") + kCrLf + out.errorString());
            }
        }
    }
    if (!out.commit())
        throw PkqError(QStringLiteral("Errore rilevato in sede di scrittura file [") + qmOutput + QStringLiteral("].")
                       + kCrLf + out.errorString());
}

// Both handlers share one body; readOrder tells them apart by the command name held in the call.
qint64 runFtpSendDataToHost(SpecialCommandCall &call) { return runCommand(call); }
qint64 runFtpReceiveDataFromHost(SpecialCommandCall &call) { return runCommand(call); }

// The send name registered here must match the one readOrder compares with, or a send would be run
// as a receive.
void registerHostTransferCommands()
{
    SpecialFunctionRegistry &r = SpecialFunctionRegistry::instance();
    r.registerHandler(QStringLiteral("FTPSENDDATATOHOST"), runFtpSendDataToHost);
    r.registerHandler(QStringLiteral("FTPRECEIVEDATAFROMHOST"), runFtpReceiveDataFromHost);
}

} // namespace pkq
