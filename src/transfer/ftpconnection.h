#pragma once
// The connection to the host for file transfers: one FTPS control connection per program run,
// opened on demand with implicit TLS (port 990 unless the server text names one), kept alive for
// a while with NOOP commands and reused for later transfers to the same server with the same
// user. It keeps a protocol trace and the error replies of the server (codes 400 to 999).
//
// libcurl does the protocol: one easy handle lives as long as the connection, so its cached
// control connection is reused by every command and transfer. Transfers run in steps of at most
// 50 ms with the window messages let through between them, so a stop button responds; nothing
// runs on the connection from inside those steps (the keep-alive waits while the handle is busy).
#include "core/interaction.h"
#include "messaging/tlstrust.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace pkq {

// Host and port of a server text: port 990, unless the text holds ":" and the part after it
// (trimmed) is an integer; the host is then the part before it.
struct FtpEndpoint {
    QString host;
    int port = 990;
};
FtpEndpoint tmParseFtpServer(const QString &qmServer);

enum class FtpTransferMode { Text, Binary };

// What a running transfer reports: bytes moved so far. Returning false asks to stop.
using FtpProgressFn = std::function<void(qint64 qmBytes)>;

class FtpConnection : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultKeepAliveMs = 180000;
    static constexpr int kMaxKeepAlives = 10;

    // The holder of the program run, created on first use.
    static FtpConnection &instance();

    explicit FtpConnection(QObject *parent = nullptr);
    ~FtpConnection() override;

    // ---- settings ----
    void setTrust(const TlsTrust &qmTrust) { m_trust = qmTrust; }
    const TlsTrust &trust() const { return m_trust; }
    // The configuration's TLS settings (CA file, accept-all, pin, lowest version) and the
    // keep-alive interval; an invalid pin or version raises PkqError.
    void configure(const ConfigSettings &qmConfig);
    void setKeepAliveInterval(int ms) { m_keepAlive.setInterval(ms); }
    int keepAliveInterval() const { return m_keepAlive.interval(); }

    // ---- the requested connection ----
    // The environments the credentials dialog offers (caption "FTP - Credenziali"), with the
    // requested one preselected by its FTP server.
    CredentialsRequest environments;
    QString reqEnvironment; // description (or FTP server) of the environment to preselect
    QString reqOpSystem;
    QString reqServer; // "host" or "host:port"
    QString reqUser;
    QString reqPassword;

    // Makes sure a connection to the requested server with the requested user is open; asks for
    // the credentials when one has to be opened. "Errore in fase di connessione." when they are
    // not given; "Comnnessione non attivata.\r\n" + the reason when the log-on fails.
    void extftp_Connect();
    // True when open for the requested server and user; with qmForceDisconnect an open
    // connection is closed and true returned.
    bool extftp_IsConnected(bool qmForceDisconnect = false);
    bool isOpen() const { return m_open; }
    QString currentServer() const { return m_curServer; }
    QString currentUser() const { return m_curUser; }
    void disconnect();

    // ---- commands and transfers (the connection must be open) ----
    // A raw command (SITE ..., NOOP, DELE ...); a refusal raises PkqError with the reply.
    void sendCommand(const QString &qmCommand);
    void noop() { sendCommand(QStringLiteral("NOOP")); }
    bool remoteFileExists(const QString &qmRemote);
    void deleteRemote(const QString &qmRemote) { sendCommand(QStringLiteral("DELE ") + qmRemote); }
    // Reads the remote file into qmSink (bytes as they arrive); returns false when stopped.
    bool download(const QString &qmRemote, FtpTransferMode qmMode, const std::function<bool(const char *, qint64)> &qmSink,
                  const FtpProgressFn &qmProgress);
    // Sends qmSize bytes read from qmSource to the remote file, replacing it or appending to it;
    // returns false when stopped.
    bool upload(const QString &qmRemote, FtpTransferMode qmMode, bool qmAppend,
                const std::function<qint64(char *, qint64)> &qmSource, qint64 qmSize, const FtpProgressFn &qmProgress);
    // Asks the running transfer to stop at its next step.
    void abort() { m_abort = true; }
    bool busy() const { return m_busy; }

    // ---- keep-alive ----
    void stopKeepAlive() { m_keepAlive.stop(); }
    // Counter back to 0 and the timer on (after each connection and each transfer).
    void restartKeepAlive();
    int keepAliveCount() const { return m_keepAliveCount; }
    bool keepAliveActive() const { return m_keepAlive.isActive(); }
    bool keepAliveFlag() const { return m_keepAliveFlag; }

    // ---- what the server said ----
    QStringList errorReplies; // texts of the replies 400..999 since last cleared
    QStringList trace;        // time + " - PITRAIL: " + direction + " " + line, and errors
    QString lastReply() const { return m_lastReply; }

private:
    struct Curl;
    void keepAliveTick();
    void openConnection(const QString &qmServer, const QString &qmUser, const QString &qmPassword);
    QString urlFor(const QString &qmRemote) const;
    // Runs the prepared handle in steps, letting window messages through; returns libcurl's code.
    int perform();
    QString failureText(int qmCode) const;
    void addTrace(const QString &qmDirection, const QByteArray &qmLine);
    void addError(int qmCode, const QString &qmText);
    friend struct FtpCallbacks;

    TlsTrust m_trust;
    std::unique_ptr<Curl> m_curl;
    bool m_open = false;
    QString m_curServer, m_curUser;
    FtpEndpoint m_endpoint;
    QByteArray m_user, m_password;
    QTimer m_keepAlive;
    int m_keepAliveCount = 0;
    bool m_keepAliveFlag = false;
    bool m_busy = false;
    bool m_abort = false;
    QString m_lastReply;
    FtpProgressFn m_progress;
    bool m_uploading = false;
};

} // namespace pkq
