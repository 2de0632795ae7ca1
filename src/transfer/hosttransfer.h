#pragma once
// One transfer between a local file and a host dataset (z/OS) or file (Linux), as the window
// "FTP Transfer" carries it out: the connection opened or reused, the local file checked, the
// dataset optionally allocated with a SITE command, the file sent or received in text or binary
// mode, host records converted with a record layout before sending or after receiving, progress
// and speed shown, and a stop honoured.
//
// A download goes to a temporary file beside the local file and replaces it only when complete:
// a stopped or failed transfer leaves the earlier local file as it was. Host records received
// with conversion are converted as they arrive, so that temporary file holds their text.
//
// The logic is headless; what it shows goes through HostTransferView (the window implements it;
// without one the texts go nowhere but the result's log).
#include "import/hostlayout.h"
#include "transfer/ftpconnection.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace pkq {

enum class TransferDirection { Receive = 0, Send = 1 };
enum class TransferType { Text = 0, Binary = 1, BinaryConverted = 2 };

struct HostTransferParams {
    TransferDirection srcTransferDirection = TransferDirection::Receive;
    TransferType srcTransferType = TransferType::Text;
    QString srcHostFileName; // dataset or file name on the host
    QString srcPcFileName;   // local file
    QString srcFtpServer;    // FTP server of the current connection
    QString srcDesAmbLav;    // environment to preselect
    QString srcUserName, srcPassword;
    QString srcOpSystem;            // "ZOS", "LINUX", ...
    QString srcCMDAllocateFileHOST; // SITE command sent before the data (may be empty)
    bool srcFtpAppendFileDest = false;
    bool srcFtpCloseAtEnd = true;
    HostRecordLayout layout; // record layout of the conversions (type 2)
};

// What the window shows.
class HostTransferView {
public:
    virtual ~HostTransferView() = default;
    virtual void setCaption(const QString &) {}
    virtual void setLogText(const QString &) {} // the log memo's whole text
    virtual void setProgress(qint64 /*max*/, qint64 /*position*/) {}
    virtual void setPercentText(const QString &) {}
    virtual void setStopEnabled(bool) {}
    virtual void closeView() {}
};

// The host name as sent: every single quote removed, then, for any operating system other than
// "LINUX", enclosed in single quotes.
QString tmHostFileName(const QString &qmName, const QString &qmOpSystem);

class HostTransfer {
public:
    explicit HostTransfer(FtpConnection &qmConnection = FtpConnection::instance(), HostTransferView *qmView = nullptr);

    HostTransferParams params;
    // A stop asked from outside (the run's stop, a termination signal), checked at every step.
    std::function<bool()> externalStop;

    // ---- results ----
    bool srcFtpOkEnd = false; // the transfer completed
    bool zptOpCancel = false; // stop requested
    QString message;          // the error that ended the transfer, if any
    QString logText() const { return m_log; }

    // Runs the whole sequence (what the window does when it becomes active). Errors end up in
    // message and in the log; nothing is raised.
    void run();

    // "Interrompi": asks "Confermi interruzione dell'operazione di trasferimento?" and on yes
    // requests the stop.
    void askStop();
    // The stop itself: a running transfer is aborted at its next step.
    void requestStop();
    bool running() const { return m_running; }
    // The window showing the transfer (null: none).
    void setView(HostTransferView *qmView) { m_view = qmView ? qmView : &m_noView; }

private:
    void execute();
    // qmConvert: host records converted to text as they arrive (the layout of the parameters).
    void download(const QString &qmHost, const QString &qmLocal, bool qmConvert);
    void upload(const QString &qmLocal, const QString &qmHost);
    [[noreturn]] void transferFailed(const QString &qmReason);
    void afterTransfer();
    bool convert(const QString &qmSource, const QString &qmTarget, const QString &qmShownSource,
                 const QString &qmShownTarget, bool qmToText);
    void startProgress(qint64 qmSize, const QString &qmOperation, const QString &qmFrom, const QString &qmTo);
    void transferProgress(qint64 qmBytes);
    void addLog(const QString &qmLine);
    void setLog(const QString &qmText);
    void caption(const QString &qmText);
    FtpTransferMode mode() const;

    FtpConnection &m_conn;
    HostTransferView *m_view;
    HostTransferView m_noView;
    QString m_log;
    bool m_running = false;     // a transfer or conversion is under way
    bool m_transferring = false; // an FTP transfer is under way
    // progress of the transfer under way
    qint64 m_size = -1;
    qint64 m_lastShownBytes = 0;
    qint64 m_lastPercent = -1;
    QDateTime m_start, m_lastShown;
    QString m_progressHead;
};

} // namespace pkq
