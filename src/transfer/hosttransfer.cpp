/*
 * Carries out one file transfer between the PC and the host, with an optional conversion between
 * host records and text. run() clears the state and calls execute(), which connects, checks the
 * local file and chooses the order of conversion and transfer; download() and upload() move the
 * bytes and end in afterTransfer(). Failures travel as PkqError up to run(), which puts them in
 * the log and the message. zptOpCancel is the shared stop flag, polled by the conversion and the
 * transfer progress, and srcFtpOkEnd is true at the end only if every step succeeded.
 */
#include "transfer/hosttransfer.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "core/wholefile.h"
#include "import/hostconvert.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cmath>
#include <memory>

namespace pkq {

namespace {

const QString kCaption = QStringLiteral("FTP - Trasferimento dati");
const QString kCrLf = QStringLiteral("\r\n");
const QString kTransferError = QStringLiteral("Errore rilevato in fase di trasferimento.");
const QString kStopped = QStringLiteral("Interruzione trasferimento eseguito.");

void pause100ms() { QThread::msleep(100); }

// The busy flag of a transfer or conversion for the lifetime of the guard, with "Interrompi"
// enabled while it holds.
struct RunningScope {
    bool &flag;
    HostTransferView &view;
    RunningScope(bool &f, HostTransferView &v) : flag(f), view(v)
    {
        flag = true;
        view.setStopEnabled(true);
    }
    ~RunningScope()
    {
        flag = false;
        view.setStopEnabled(false);
    }
};

} // namespace

// Any quotes already there are removed first, so they are never doubled: USER.DATA and 'USER.DATA'
// both give 'USER.DATA'. On z/OS the quotes mark a full dataset name, to which no prefix is added.
// Only LINUX gets the bare name; an empty system counts as a host with quotes.
QString tmHostFileName(const QString &qmName, const QString &qmOpSystem)
{
    QString name = qmName;
    name.remove(QLatin1Char('\''));
    if (qmOpSystem.trimmed().toUpper() != QLatin1String("LINUX"))
        name = QLatin1Char('\'') + name + QLatin1Char('\'');
    return name;
}

// Without a view the calls go to the member m_noView, so the code never tests m_view for null. The
// connection is held by reference and must outlive this object.
HostTransfer::HostTransfer(FtpConnection &qmConnection, HostTransferView *qmView)
    : m_conn(qmConnection), m_view(qmView ? qmView : &m_noView)
{
}

FtpTransferMode HostTransfer::mode() const
{
    // BinaryConverted also travels as binary: the conversion needs the host's bytes exactly as
    // stored, and a text transfer would let the server translate them first.
    return params.srcTransferType == TransferType::Text ? FtpTransferMode::Text : FtpTransferMode::Binary;
}

void HostTransfer::caption(const QString &qmText) { m_view->setCaption(qmText); }

void HostTransfer::setLog(const QString &qmText)
{
    m_log = qmText;
    m_view->setLogText(m_log);
}

// The line break goes between entries, so an empty log does not start with a blank line.
void HostTransfer::addLog(const QString &qmLine) { setLog(m_log.isEmpty() ? qmLine : m_log + kCrLf + qmLine); }

// A PkqError does not leave this method. The caller learns the outcome from srcFtpOkEnd and
// message, both reset here before each run.
void HostTransfer::run()
{
    caption(kCaption);
    zptOpCancel = false;
    srcFtpOkEnd = false;
    message.clear();
    setLog(QString());
    m_view->setProgress(100000, 0);
    m_view->setPercentText(QString());
    m_view->setStopEnabled(false);
    try {
        execute();
    } catch (const PkqError &e) {
        srcFtpOkEnd = false;
        message = e.message();
        addLog(e.message());
    }
    ui().restoreCursor();
    // The view closes after a failure as well, not only after a completed transfer.
    if (params.srcFtpCloseAtEnd)
        m_view->closeView();
}

void HostTransfer::execute()
{
    // The connection of the parameters, opened or reused.
    m_conn.reqEnvironment = params.srcDesAmbLav;
    m_conn.reqServer = params.srcFtpServer.trimmed();
    m_conn.reqOpSystem = params.srcOpSystem;
    m_conn.reqUser = params.srcUserName;
    m_conn.reqPassword = params.srcPassword;
    m_conn.extftp_Connect();
    // Cleared after the log-on, so the replies that transferFailed() shows belong to this transfer
    // alone.
    m_conn.errorReplies.clear();
    const QString host = tmHostFileName(params.srcHostFileName, params.srcOpSystem);
    const QString local = params.srcPcFileName;

    BusyScope busy;
    const bool sending = params.srcTransferDirection == TransferDirection::Send;
    // The local file is checked before any data moves. A source must exist and be free, while a
    // destination may be missing and only has to be free if it exists.
    if (sending) {
        if (!QFileInfo(local).isFile())
            throw PkqError(QStringLiteral("File origine [") + local + QStringLiteral("], non esistente."));
        if (fileLockedByOtherProcess(local))
            throw PkqError(QStringLiteral("File origine [") + local + QStringLiteral("], impegnato da altro processo."));
    } else if (QFileInfo::exists(local) && fileLockedByOtherProcess(local)) {
        throw PkqError(QStringLiteral("File destinazione [") + local + QStringLiteral("], impegnato da altro processo."));
    }

    const bool converted = params.srcTransferType == TransferType::BinaryConverted;
    if (!sending) {
        // Host records are converted as they arrive, which gives the text a conversion after the
        // download would give without writing and reading the records again. Appending to the
        // local file keeps the order of the steps: the whole file is converted after the download.
        const bool convertOnArrival = converted && !params.srcFtpAppendFileDest;
        download(host, local, convertOnArrival);
        if (converted && !convertOnArrival && srcFtpOkEnd) {
            // Host records to text into a work file, which then takes the local file's name.
            const QString work = tmClaimPathXlsDoc(QStringLiteral("Txt"), QStringLiteral("ExpPfmDup"), QStringLiteral(".Txt"));
            // The download has already raised the flag, but the job is complete only when the
            // converted text stands under the local name. A stopped or failed conversion therefore
            // ends with the flag down.
            srcFtpOkEnd = false;
            if (convert(local, work, host, local, true)) {
                // The downloaded file goes only after a full conversion. It has to go before the
                // rename, because QFile::rename does not overwrite an existing file.
                QFile::remove(local);
                if (!QFile::rename(work, local))
                    throw PkqError(QStringLiteral("Errore rilevato in sede di scrittura file [") + local
                                   + QStringLiteral("]."));
                srcFtpOkEnd = true;
            }
        }
        return;
    }
    if (converted) {
        const QString work = tmClaimPathXlsDoc(QStringLiteral("Txt"), QStringLiteral("ExpPfmDup"), QStringLiteral(".Txt"));
        // The conversion shows the host name as its target, since the work file is of no interest
        // to the user. The upload then sends the work file as binary.
        if (!convert(local, work, local, host, false))
            return; // nothing is sent after a stopped conversion
        upload(work, host);
        return;
    }
    upload(local, host);
}

// qmSource and qmTarget are the paths worked on; the two shown names serve only for the log text.
// Returns false when stopped, while errors pass through as exceptions.
bool HostTransfer::convert(const QString &qmSource, const QString &qmTarget, const QString &qmShownSource,
                           const QString &qmShownTarget, bool qmToText)
{
    RunningScope running(m_running, *m_view);
    const QString head = QStringLiteral("Conversione del file [") + qmShownSource + QStringLiteral("] ") + kCrLf
                         + QStringLiteral(" verso il file [") + qmShownTarget + QStringLiteral("]");
    qint64 lastPercent = 0;
    setLog(head + kCrLf + QStringLiteral("...in fase di avvio"));
    HostConversionControl control;
    control.progress = [&](qint64 read, qint64 size) {
        // Counts in units of 1000 bytes, with a maximum of at least 1 so that a small or empty
        // file causes no division by zero. For 5000000 bytes with 1250000 read, max is 5000,
        // position 1250 and percent 25.
        const qint64 max = qMax<qint64>(1, size / 1000);
        const qint64 position = read / 1000;
        const qint64 percent = position * 100 / max;
        m_view->setProgress(max, position);
        // The log text is rebuilt only when the whole percentage grows, which limits it to about a
        // hundred refreshes however often the converter reports.
        if (percent > lastPercent) {
            lastPercent = percent;
            m_view->setPercentText(QLatin1Char('[') + QString::number(percent) + QStringLiteral("%]"));
            setLog(head + kCrLf + QStringLiteral("Lavorazione in corso di ") + tmSetNumFmt(position)
                   + QStringLiteral("Kb su ") + tmSetNumFmt(max) + QStringLiteral("Kb"));
        }
        // The conversion runs on this thread, so a click on the stop button is handled only here.
        ui().processEvents();
    };
    control.stopRequested = [this] {
        // externalStop may be unset, hence the test before the call. Once a stop is known it is
        // not asked again.
        if (!zptOpCancel && externalStop && externalStop())
            requestStop();
        return zptOpCancel;
    };
    bool done = false;
    // To text there is one converter, driven by the layout. To the host, numeric fields need the
    // record conversion, while plain text needs only the change to EBCDIC.
    if (qmToText)
        done = tmConvertHostToText(qmSource, qmTarget, params.layout, control);
    else if (params.layout.hasNumericFields)
        done = tmConvertTextToHost(qmSource, qmTarget, control);
    else
        done = tmConvertTextToEbcdic(qmSource, qmTarget, control);
    // A stop that arrives after the converter's last poll still counts, even though the converter
    // reports that it is done.
    if (!done || zptOpCancel) {
        addLog(QStringLiteral("Interrotta dall'utente."));
        return false;
    }
    return true;
}

// A size of zero or less means unknown: the percentage then shows as [..nd..], and
// transferProgress() goes by the number of bytes instead.
void HostTransfer::startProgress(qint64 qmSize, const QString &qmOperation, const QString &qmFrom, const QString &qmTo)
{
    m_size = qmSize;
    m_lastShownBytes = 0;
    m_lastPercent = 0;
    m_start = m_lastShown = QDateTime::currentDateTime();
    m_progressHead = qmOperation + QStringLiteral(" in corso del file [") + qmFrom + QStringLiteral("] ") + kCrLf
                     + QStringLiteral(" verso il file [") + qmTo + QStringLiteral("]");
    m_view->setProgress(100000, 0);
    m_view->setPercentText(m_size > 0 ? QStringLiteral("[0%]") : QStringLiteral("[..nd..]"));
}

void HostTransfer::transferProgress(qint64 qmBytes)
{
    // requestStop() also sets the connection's abort flag here, and the libcurl progress callback
    // that led to this call reads that flag as soon as it returns.
    if (!zptOpCancel && externalStop && externalStop())
        requestStop();
    if (zptOpCancel)
        return;
    const bool known = m_size > 0;
    qint64 percent = 0;
    if (known) {
        // The bar has 100000 steps, 1000 to each percent: 500000 of 2000000 bytes give position
        // 25000 and percent 25. Calls within the same percent return without touching the view.
        const qint64 position = std::llround(double(qmBytes) / double(m_size) * 100000.0);
        percent = position / 1000;
        if (percent <= m_lastPercent)
            return;
        m_view->setProgress(100000, position);
        m_view->setPercentText(QLatin1Char('[') + QString::number(percent) + QStringLiteral("%]"));
        m_lastPercent = percent;
    } else {
        // Without a total there is no percentage to wait for, so a refresh needs at least 10240
        // new bytes.
        if (qmBytes - m_lastShownBytes < 10240)
            return;
        m_view->setPercentText(QStringLiteral("[..nd..]"));
    }
    const QDateTime now = QDateTime::currentDateTime();
    // Bytes since the last refresh over the time since then, in MB per second.
    const double seconds = qMax<qint64>(1, m_lastShown.msecsTo(now)) / 1000.0;
    const double speed = double(qmBytes - m_lastShownBytes) / seconds / 1024.0 / 1024.0;
    QString text = m_progressHead + kCrLf + QStringLiteral("Trasferiti ") + tmSetNumFmt(qmBytes / 1024)
                   + QStringLiteral(" Kb");
    if (known)
        text += QStringLiteral(" su ") + tmSetNumFmt(m_size / 1024) + QStringLiteral(" Kb");
    if (speed > 0)
        text += QStringLiteral(", alla velocità di ") + tmSetNumFmtDec2(speed) + QStringLiteral(" MB/s - elapsed [")
                + tmCalExecSQL(m_start, now) + QLatin1Char(']');
    setLog(text);
    m_lastShownBytes = qmBytes;
    m_lastShown = now;
}

// Always throws, and callers rely on that: upload(), for instance, goes on to use the file right
// after a failed open is reported here.
void HostTransfer::transferFailed(const QString &qmReason)
{
    zptOpCancel = true;
    addLog(qmReason + kCrLf + m_conn.errorReplies.join(kCrLf));
    caption(kCaption + QStringLiteral(" [") + kTransferError + QLatin1Char(']'));
    // The transfer stopped the keep-alive, so a connection that is still open gets it back before
    // the exception leaves.
    if (m_conn.isOpen())
        m_conn.restartKeepAlive();
    throw PkqError(kTransferError + kCrLf + qmReason);
}

// The common end of both directions. It returns normally only for a completed transfer; a stop or
// a failed check leaves by exception.
void HostTransfer::afterTransfer()
{
    if (zptOpCancel) {
        // Stopped: the connection is closed, so nothing half-done stays on it.
        pause100ms();
        m_conn.errorReplies << QStringLiteral("..disconnessione");
        m_conn.disconnect();
        caption(kCaption);
        // A stop takes the same way out as an error, so run() puts this text in the message and
        // the log.
        throw PkqError(kStopped);
    }
    m_conn.restartKeepAlive();
    // The NOOP checks that the control connection is still sound. No pause before it: libcurl
    // returns only once the server has confirmed the end of the data.
    try {
        m_conn.noop();
    } catch (const PkqError &e) {
        transferFailed(e.message());
    }
    caption(kCaption);
    srcFtpOkEnd = true;
    addLog(QStringLiteral("Trasferimento completato."));
}

// Returns only after the local file has been committed and the connection checked. A stop or an
// error is thrown by transferFailed() or afterTransfer().
void HostTransfer::download(const QString &qmHost, const QString &qmLocal, bool qmConvert)
{
    // Stopped for the whole method, including the gaps between runs that the connection's busy
    // flag does not cover. afterTransfer() or transferFailed() starts it again.
    m_conn.stopKeepAlive();
    caption(kCaption + QStringLiteral(" [..in corso..]"));
    // The received bytes go to a temporary file that replaces (or extends) the local file only
    // when the transfer is complete. Host records to convert are converted as they arrive: the
    // temporary file receives their text, and the records are neither written to disk nor read back.
    std::unique_ptr<HostToTextWriter> converter;
    std::unique_ptr<WholeFileWriter> out;
    try {
        if (qmConvert) {
            converter = std::make_unique<HostToTextWriter>(qmLocal, params.layout, qmHost);
        } else {
            out = std::make_unique<WholeFileWriter>(qmLocal);
            if (params.srcFtpAppendFileDest && QFileInfo::exists(qmLocal)) {
                QFile old(qmLocal);
                if (!old.open(QIODevice::ReadOnly))
                    throw PkqError(QStringLiteral("Errore in apertura file origine [") + qmLocal + QStringLiteral("] : ")
                                   + old.errorString());
                // When appending, the old contents are copied first, in pieces of up to 1 MiB, and
                // the received bytes follow them. The commit then replaces the local file with old
                // and new data together.
                while (!old.atEnd()) {
                    const QByteArray piece = old.read(1 << 20);
                    if (piece.isEmpty() && old.error() != QFileDevice::NoError)
                        throw PkqError(QStringLiteral("Errore in lettura del file [") + qmLocal + QStringLiteral("]."));
                    out->write(piece.constData(), piece.size());
                }
            }
        }
    } catch (const PkqError &e) {
        transferFailed(e.message());
    }
    // The size of the host file is not known beforehand, so progress is shown in bytes.
    startProgress(-1, QStringLiteral("Download"), qmHost, qmLocal);
    QString writeError;
    // Text arrives with bare LF line ends (libcurl turns the CR LF of the wire into LF); local text
    // files end their lines with CR LF.
    const bool text = mode() == FtpTransferMode::Text;
    // Kept outside the sink because a line end can be split between two blocks: with "a\r" and
    // then "\nb", the LF still sees its CR and no second one is added.
    bool afterCr = false;
    QByteArray lines;
    // Runs inside a libcurl callback, which is C code, so a PkqError must not pass through it. The
    // text is kept and false is returned to end the transfer.
    const auto sink = [&](const char *data, qint64 n) {
        try {
            if (converter) {
                converter->write(data, n);
                return true;
            }
            if (text) {
                lines.clear();
                // Leaves room for one added CR per 16 bytes. Shorter lines only make the array
                // grow, and they lose nothing.
                lines.reserve(n + n / 16 + 2);
                for (qint64 i = 0; i < n; ++i) {
                    if (data[i] == '\n' && !afterCr)
                        lines += '\r';
                    lines += data[i];
                    afterCr = data[i] == '\r';
                }
                out->write(lines.constData(), lines.size());
            } else {
                out->write(data, n);
            }
            return true;
        } catch (const PkqError &e) {
            // Raised no further than here: libcurl's callback ends the transfer on the refusal.
            writeError = e.message();
            return false;
        }
    };
    bool complete = false;
    {
        // The block ends both scopes before the commit. From then on a stop request no longer
        // calls abort() on the connection, and the stop button is disabled.
        RunningScope running(m_running, *m_view);
        RunningScope transferring(m_transferring, *m_view);
        try {
            complete = m_conn.download(qmHost, mode(), sink, [this](qint64 b) { transferProgress(b); });
        } catch (const PkqError &e) {
            // If the sink refused the data, its own message names the cause, while libcurl would
            // report just a failed write.
            transferFailed(writeError.isEmpty() ? e.message() : writeError);
        }
    }
    // A stop during the last block can come too late for libcurl, which then reports success. The
    // flag still wins and nothing is committed.
    if (!complete || zptOpCancel) {
        zptOpCancel = true; // the writers, dropped, leave the local file as it was
    } else {
        try {
            // Only now does the local file change. This comes before afterTransfer(), so a failed
            // commit is reported before completion is announced.
            if (converter)
                converter->commit();
            else
                out->commit();
        } catch (const PkqError &e) {
            transferFailed(e.message());
        }
    }
    afterTransfer();
}

void HostTransfer::upload(const QString &qmLocal, const QString &qmHost)
{
    m_conn.stopKeepAlive();
    QFile in(qmLocal);
    if (!in.open(QIODevice::ReadOnly))
        transferFailed(QStringLiteral("Errore in apertura file origine [") + qmLocal + QStringLiteral("] : ")
                       + in.errorString());
    const qint64 size = in.size();
    caption(kCaption + QStringLiteral(" [..in corso..]"));
    const bool append = params.srcFtpAppendFileDest;
    const QString site = params.srcCMDAllocateFileHOST.trimmed();
    try {
        // The allocation command is skipped when appending, because the dataset must keep its
        // contents.
        if (!site.isEmpty() && !append) {
            // The dataset is allocated anew: an existing one goes first.
            if (m_conn.remoteFileExists(qmHost)) {
                m_conn.deleteRemote(qmHost);
                pause100ms();
                // The NOOP makes sure that the connection still answers after the delete, before
                // the allocation command is sent. The one below does the same before the data.
                m_conn.noop();
            }
            m_conn.sendCommand(site);
            pause100ms();
            m_conn.noop();
        }
    } catch (const PkqError &e) {
        transferFailed(e.message());
    }
    startProgress(size, append ? QStringLiteral("Append") : QStringLiteral("Upload"), qmLocal, qmHost);
    bool complete = false;
    {
        RunningScope running(m_running, *m_view);
        RunningScope transferring(m_transferring, *m_view);
        // QFile::read returns 0 at the end and -1 on an error. The read callback turns -1 into an
        // abort, so an unreadable file ends in transferFailed() and is not sent short as if
        // complete.
        const auto source = [&in](char *buffer, qint64 room) { return in.read(buffer, room); };
        try {
            complete = m_conn.upload(qmHost, mode(), append, source, size, [this](qint64 b) { transferProgress(b); });
        } catch (const PkqError &e) {
            transferFailed(e.message());
        }
    }
    // upload() returns false only for a stop, and setting the flag sends afterTransfer() down its
    // stopped branch.
    if (!complete)
        zptOpCancel = true;
    afterTransfer();
}

void HostTransfer::askStop()
{
    if (ui().askYesNo(QStringLiteral("FTP Transfer"),
                      QStringLiteral("Confermi interruzione dell'operazione di trasferimento?"), false))
        requestStop();
}

// Called by the user's answer and by the polls of externalStop. Outside a transfer only the flags
// change: a running conversion finds zptOpCancel at its next poll, and commands sent before an
// upload run to their end.
void HostTransfer::requestStop()
{
    zptOpCancel = true;
    srcFtpOkEnd = false;
    if (m_transferring)
        m_conn.abort();
}

} // namespace pkq
