/*
 * Runs FTPS commands and transfers over one libcurl easy handle, driven through a multi handle so
 * that window events get through while bytes move. Each public operation resets the shared
 * options, sets its own and calls perform(), which drives libcurl and returns its code;
 * failureText() turns a bad code into the user's message. libcurl calls back into FtpCallbacks,
 * which feeds the trace, the error replies, the progress function and the stop flag m_abort. A
 * connection must be opened by extftp_Connect() first, since without m_curl the operations throw.
 * m_busy keeps the keep-alive timer from sending a NOOP in the middle of a run.
 */
#include "transfer/ftpconnection.h"
#include "core/helpers.h"
#include "core/pkqerror.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pkq {

namespace {

const QString kNotConnected = QStringLiteral("Comnnessione non attivata.\r\n");

QString traceTime() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

struct SList {
    curl_slist *list = nullptr;
    ~SList() { curl_slist_free_all(list); }
};

// Ends the sending side of a socket and reads what the peer still sends until it closes its side
// (or a few seconds pass). Closing a socket that holds unread bytes (TLS 1.3 session tickets sent
// on a data connection, which nobody reads during an upload) resets the connection, and a reset
// throws away the data the kernel has not yet sent: a server still reading receives part of the
// file and takes the reset for its end. Ending with a FIN instead keeps every byte, and the
// server's own close tells that it has read them.
void drainBeforeClose(int fd)
{
    // Without a successful shutdown there is no FIN for the peer to answer, so waiting would serve
    // nothing and the caller goes on to close.
    if (::shutdown(fd, SHUT_WR) != 0)
        return;
    QElapsedTimer waited;
    waited.start();
    constexpr qint64 kLimitMs = 5000;
    char sink[16384];
    for (;;) {
        // The budget covers the whole wait and is worked out anew each round, so a peer that keeps
        // sending cannot stretch it: after 3200 ms the next poll may last 1800 ms at most.
        const qint64 left = kLimitMs - waited.elapsed();
        if (left <= 0)
            return;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        // A signal that interrupts the poll is no answer from the peer; the loop goes round again
        // with what is left of the time.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return; // the peer's close (or an error: nothing more to wait for)
    }
}

} // namespace

// The libcurl handles of one connection and the trust they use.
struct FtpConnection::Curl {
    CURL *easy = nullptr;
    CURLM *multi = nullptr;
    // Members are destroyed after the destructor's body has run, so the trust object outlives both
    // handles that were set up with it.
    std::unique_ptr<CurlTlsTrust> trust;
    // libcurl keeps a plain pointer to this buffer, so it must live as long as the easy handle.
    // Moving the owning unique_ptr leaves its address unchanged.
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    ~Curl()
    {
        if (easy)
            curl_easy_cleanup(easy); // sends QUIT on a connection still open
        if (multi)
            curl_multi_cleanup(multi);
    }
};

// libcurl's callbacks, reaching into the connection that set them.
struct FtpCallbacks {
    // The data connection of an upload that was not stopped ends only after the server has read
    // everything (drainBeforeClose); every other socket closes at once.
    static int closeSocket(void *user, curl_socket_t fd)
    {
        const auto *self = static_cast<const FtpConnection *>(user);
        // m_uploading is true only while upload() runs perform(), and a stop sets m_abort. A
        // stopped upload therefore skips the wait, which could otherwise hold the user for up to
        // five seconds.
        if (self->m_uploading && !self->m_abort)
            drainBeforeClose(fd);
        return ::close(fd);
    }

    // Turns libcurl's verbose output into trace lines and collects the server's refusals. The
    // payload and raw TLS kinds fall to the default case and are ignored, so no file contents
    // enter the trace.
    static int debug(CURL *, curl_infotype type, char *data, size_t size, void *user)
    {
        auto *self = static_cast<FtpConnection *>(user);
        const char *direction = nullptr;
        switch (type) {
        case CURLINFO_HEADER_IN:
            direction = "IN";
            break;
        case CURLINFO_HEADER_OUT:
            direction = "OUT";
            break;
        case CURLINFO_TEXT:
            direction = "INFO";
            break;
        default:
            return 0;
        }
        // The data is not null-terminated and may hold several lines, so the copy takes the given
        // size and is split before each line is traced.
        const QList<QByteArray> lines = QByteArray(data, qsizetype(size)).split('\n');
        for (QByteArray line : lines) {
            line = line.trimmed();
            if (line.isEmpty())
                continue;
            // The password never reaches the trace.
            if (type == CURLINFO_HEADER_OUT && line.toUpper().startsWith("PASS "))
                line = "PASS ********";
            self->addTrace(QString::fromLatin1(direction), line);
            if (type == CURLINFO_HEADER_IN) {
                self->m_lastReply = QString::fromUtf8(line);
                const QByteArray code = line.left(3);
                // Three characters compared as bytes are enough to pick the range: "550 Not found"
                // has the code "550" and adds "Not found" to errorReplies, while "226 Done" only
                // becomes the last reply.
                if (code.size() == 3 && code >= "400" && code <= "999")
                    self->errorReplies << QString::fromUtf8(line.mid(4));
            }
        }
        return 0;
    }
    // libcurl calls this regularly during a run, and a non-zero return ends the run with
    // CURLE_ABORTED_BY_CALLBACK. That is how abort() takes effect.
    static int progress(void *user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
    {
        auto *self = static_cast<FtpConnection *>(user);
        if (self->m_abort)
            return 1;
        if (self->m_progress)
            self->m_progress(self->m_uploading ? qint64(ulnow) : qint64(dlnow));
        // The progress function may itself have called abort(), so the flag is read again here
        // instead of waiting for the next call.
        return self->m_abort ? 1 : 0;
    }
    static size_t write(char *data, size_t size, size_t count, void *user)
    {
        auto *sink = static_cast<const std::function<bool(const char *, qint64)> *>(user);
        const size_t n = size * count;
        // Any count other than n tells libcurl that the write failed, and the run ends with
        // CURLE_WRITE_ERROR. A sink that returns false thus stops the download.
        return (*sink)(data, qint64(n)) ? n : 0;
    }
    static size_t read(char *buffer, size_t size, size_t count, void *user)
    {
        auto *source = static_cast<const std::function<qint64(char *, qint64)> *>(user);
        const qint64 n = (*source)(buffer, qint64(size * count));
        // Zero means the end of the source. A negative count is a read error and must be turned
        // into the abort code, because cast to size_t it would look like a huge block.
        return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
    }
};

// Splits at the first colon: "host:2121" gives port 2121, and "host:abc" gives the host "host"
// with the default port, as a part that is not an integer is dropped.
FtpEndpoint tmParseFtpServer(const QString &qmServer)
{
    FtpEndpoint e;
    e.host = qmServer.trimmed();
    const qsizetype colon = e.host.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        bool ok = false;
        const int port = e.host.mid(colon + 1).trimmed().toInt(&ok);
        if (ok)
            e.port = port;
        e.host = e.host.left(colon).trimmed();
    }
    return e;
}

FtpConnection &FtpConnection::instance()
{
    static FtpConnection holder;
    // The connection ends (QUIT, timer stopped) while the application object still exists.
    static const bool closesAtExit = [] {
        // Post routines run while the QCoreApplication is being destroyed, which comes before the
        // static holder's own destruction if the application object lives in main(). The
        // initializer of closesAtExit runs once, so the routine is registered once.
        qAddPostRoutine([] { holder.disconnect(); });
        return true;
    }();
    (void)closesAtExit;
    return holder;
}

FtpConnection::FtpConnection(QObject *parent) : QObject(parent)
{
    // Only the interval is set here. The timer starts in restartKeepAlive(), once a log-on has
    // succeeded.
    m_keepAlive.setInterval(kDefaultKeepAliveMs);
    connect(&m_keepAlive, &QTimer::timeout, this, &FtpConnection::keepAliveTick);
}

FtpConnection::~FtpConnection() = default;

// The new trust is built in a local copy and stored only after the pin and the version have been
// accepted, so a PkqError leaves the former settings in force. An open connection keeps the trust
// it was opened with; openConnection() reads m_trust for the next one.
void FtpConnection::configure(const ConfigSettings &qmConfig)
{
    TlsTrust t = TlsTrust::fromConfig(qmConfig);
    t.pinnedSha256 = qmConfig.nmFtpPinnedSha256.trimmed();
    if (!t.pinnedSha256.isEmpty())
        tmNormalizeSha256Fingerprint(t.pinnedSha256); // an invalid pin is refused here
    t.minVersion = tmParseTlsMinVersion(qmConfig.nmFtpTlsMinVersion.isEmpty() ? QStringLiteral("1.3")
                                                                              : qmConfig.nmFtpTlsMinVersion);
    m_trust = t;
    // Zero or a negative value selects the default of 180000 ms, that is three minutes.
    setKeepAliveInterval(qmConfig.nmFtpKeepAliveMs > 0 ? qmConfig.nmFtpKeepAliveMs : kDefaultKeepAliveMs);
}

// With qmForceDisconnect the result tells whether there was a connection to close, not whether one
// is open now.
bool FtpConnection::extftp_IsConnected(bool qmForceDisconnect)
{
    if (!m_open || !m_curl)
        return false;
    if (qmForceDisconnect) {
        disconnect();
        return true;
    }
    // An empty requested user accepts whoever is logged on. The server is compared as text, so
    // "host" and "host:990" count as different servers although both lead to port 990.
    const bool sameUser = reqUser.isEmpty() || reqUser == m_curUser;
    return reqServer.trimmed() == m_curServer && sameUser;
}

void FtpConnection::extftp_Connect()
{
    if (extftp_IsConnected())
        return;
    // The dialog works on a copy, so a cancelled request leaves the stored environments as they
    // were.
    CredentialsRequest req = environments;
    // The requested server is always among the environments offered.
    bool offered = false;
    for (const QString &server : req.ftpServers)
        offered = offered || server.trimmed() == reqServer.trimmed();
    // The requested server is appended when the list is empty or does not hold it. The lists are
    // parallel and read by one index, so each of them gets an entry, an empty one where nothing is
    // known.
    if (req.environments.isEmpty() || (!reqServer.trimmed().isEmpty() && !offered)) {
        req.environments << (reqEnvironment.isEmpty() ? reqServer : reqEnvironment);
        req.users << reqUser;
        req.passwords << reqPassword;
        req.opSystems << reqOpSystem;
        req.tokens << QString();
        req.ftpServers << reqServer;
        req.folders << QString();
    }
    req.caption = QStringLiteral("FTP - Credenziali");
    req.ftpOnly = true;
    req.selected = 0;
    // The first entry that matches by description or by server is preselected; with no match the
    // selection stays on entry 0.
    for (int i = 0; i < req.environments.size(); ++i) {
        if (req.environments.at(i) == reqEnvironment
            || (!reqServer.isEmpty() && req.ftpServers.value(i).trimmed() == reqServer.trimmed())) {
            req.selected = i;
            break;
        }
    }
    // The code below counts on tmRaiseErrorMessage not returning: without credentials nothing may
    // be opened.
    if (!ui().askCredentials(req))
        tmRaiseErrorMessage(QStringLiteral("Errore in fase di connessione."));
    // What the user confirmed becomes the new request, so a later extftp_IsConnected() compares
    // against the server and user chosen in the dialog, not those asked for at first.
    environments = req;
    reqEnvironment = req.environments.value(req.selected);
    reqOpSystem = req.opSystems.value(req.selected).toUpper();
    reqServer = req.ftpServers.value(req.selected).trimmed();
    reqUser = req.user;
    reqPassword = req.password;
    openConnection(reqServer, reqUser, reqPassword);
}

// Replaces whatever connection exists by a new one and logs on. Until the log-on has succeeded
// m_open stays false, and each failure raises an error with m_curl empty.
void FtpConnection::openConnection(const QString &qmServer, const QString &qmUser, const QString &qmPassword)
{
    m_keepAlive.stop();
    disconnect();
    m_endpoint = tmParseFtpServer(qmServer);
    m_user = qmUser.toUtf8();
    m_password = qmPassword.toUtf8();
    tmCurlGlobalInit();
    auto c = std::make_unique<Curl>();
    try {
        // The trust is made for this host, before any handle exists. If it is refused, the local
        // owner is dropped and m_curl is still null.
        c->trust = std::make_unique<CurlTlsTrust>(m_trust, m_endpoint.host);
    } catch (const PkqError &e) {
        addError(0, e.message());
        tmRaiseErrorMessage(kNotConnected + e.message());
    }
    c->easy = curl_easy_init();
    c->multi = curl_multi_init();
    if (!c->easy || !c->multi)
        tmRaiseErrorMessage(kNotConnected + QStringLiteral("libcurl non disponibile."));
    CURL *h = c->easy;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, c->errorBuffer);
    // Keeps libcurl from using signals for its timeouts, which would reach the whole process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, FtpCallbacks::debug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L); // feeds the trace, prints nothing
    // libcurl calls the progress function only with this set to 0; without it neither progress
    // reports nor a stop would work.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, FtpCallbacks::progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, FtpCallbacks::closeSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(h, CURLOPT_USERNAME, m_user.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, m_password.constData());
    // Names go to the server as written (a z/OS dataset name is no path).
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    curl_easy_setopt(h, CURLOPT_FTP_RESPONSE_TIMEOUT, 120L);
    c->trust->apply(h);
    // perform() and failureText() reach the handles through m_curl, so ownership moves before the
    // log-on runs.
    m_curl = std::move(c);
    const QString shown = m_endpoint.host + QLatin1Char(':') + QString::number(m_endpoint.port);
    if (m_trust.acceptAnyCertificate) {
        const QString warning = QStringLiteral("Attenzione: certificato del server FTP [") + shown
                                + QStringLiteral("] accettato senza verifica (nmTlsAcceptAnyCertificate=1).");
        trace << traceTime() + QStringLiteral(" - PITRAIL: INFO ") + warning;
        ui().logLine(warning);
    }
    // Log on: the control connection opens (TLS from the first byte), the user logs in and the
    // connection stays in the handle for what follows.
    curl_easy_setopt(h, CURLOPT_URL, urlFor(QString()).toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    // A stop asked of an earlier transfer ended that one; it must not end this log-on.
    m_abort = false;
    const int code = perform();
    if (code != CURLE_OK) {
        // The text is taken before the reset, since it reads the error buffer and the trust's
        // detail that the reset destroys.
        const QString reason = failureText(code);
        m_curl.reset();
        tmRaiseErrorMessage(kNotConnected + reason);
    }
    m_open = true;
    // Stored trimmed, the form extftp_IsConnected() compares with.
    m_curServer = qmServer.trimmed();
    m_curUser = qmUser;
    restartKeepAlive();
}

void FtpConnection::disconnect()
{
    m_keepAlive.stop();
    // Frees the handles, which ends the connection. The server and user names stay as they were,
    // and extftp_IsConnected() does not look at them once m_open is false.
    m_curl.reset();
    m_open = false;
}

void FtpConnection::restartKeepAlive()
{
    m_keepAliveCount = 0;
    m_keepAliveFlag = false;
    m_keepAlive.start();
}

// A tick during a run neither sends nor counts. Otherwise ticks 1 to 10 each send a NOOP, and the
// tenth also stops the timer: with the default interval an idle connection is kept up for about 30
// minutes.
void FtpConnection::keepAliveTick()
{
    if (m_busy)
        return; // never a command inside a running one
    ++m_keepAliveCount;
    if (m_open && m_curl && m_keepAliveCount <= kMaxKeepAlives) {
        m_keepAliveFlag = true;
        trace << traceTime() + QStringLiteral(" - KEEPALIVE n. ") + QString::number(m_keepAliveCount);
        QThread::msleep(100);
        try {
            noop();
        } catch (const PkqError &) {
            // m_curl is kept, but extftp_IsConnected() now returns false, so the next
            // extftp_Connect() goes through openConnection(), which frees the old handles.
            m_open = false; // a server that went away: the next transfer connects anew
        }
    }
    if (m_keepAliveCount > kMaxKeepAlives - 1)
        m_keepAlive.stop();
}

QString FtpConnection::urlFor(const QString &qmRemote) const
{
    QString host = m_endpoint.host;
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    // The scheme ftps selects implicit TLS. Special characters are percent-encoded as UTF-8 while
    // "/" is kept: 'USER.DATA(M)' with its quotes becomes %27USER.DATA%28M%29%27, which libcurl
    // decodes before sending.
    return QStringLiteral("ftps://") + host + QLatin1Char(':') + QString::number(m_endpoint.port) + QLatin1Char('/')
           + QString::fromLatin1(QUrl::toPercentEncoding(qmRemote, "/"));
}

int FtpConnection::perform()
{
    // The guard clears m_busy on both ways out of the function. A flag left true would silence the
    // keep-alive for good.
    struct Busy {
        bool &flag;
        explicit Busy(bool &f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
    } busy(m_busy);
    CURL *h = m_curl->easy;
    CURLM *m = m_curl->multi;
    // Both sources of detail are emptied first, so that failureText() cannot mix in the reason of
    // an earlier run.
    m_curl->errorBuffer[0] = 0;
    m_curl->trust->clearFailureDetail();
    curl_multi_add_handle(m, h);
    int running = 1;
    CURLcode result = CURLE_OK;
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    while (running) {
        const CURLMcode mc = curl_multi_perform(m, &running);
        if (mc != CURLM_OK) {
            // The easy handle has to leave the multi handle on this path too, because the next run
            // adds it again.
            curl_multi_remove_handle(m, h);
            return CURLE_FAILED_INIT;
        }
        if (running) {
            // Waits for socket activity, but for 50 ms at most, so events are served even when the
            // server is silent.
            curl_multi_poll(m, nullptr, 0, 50, nullptr);
            // On a busy link the poll returns at once, so the clock keeps event handling to about
            // once per 40 ms instead of once per block. A handler run from here may call abort(),
            // which the progress callback then sees.
            if (sinceEvents.elapsed() >= 40) {
                ui().processEvents();
                sinceEvents.restart();
            }
        }
    }
    int queued = 0;
    // The result of the transfer comes only through this message, not from curl_multi_perform. It
    // must be read before the handle is removed, as the message does not survive the removal.
    while (CURLMsg *msg = curl_multi_info_read(m, &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h)
            result = msg->data.result;
    curl_multi_remove_handle(m, h);
    if (result != CURLE_OK)
        addError(int(result), failureText(int(result)));
    return int(result);
}

QString FtpConnection::failureText(int qmCode) const
{
    QString reason = m_curl ? QString::fromUtf8(m_curl->errorBuffer).trimmed() : QString();
    // The buffer stays empty for some errors, and there is none without m_curl; libcurl's general
    // text for the code then stands in.
    if (reason.isEmpty())
        reason = QString::fromUtf8(curl_easy_strerror(CURLcode(qmCode)));
    const QString server = m_endpoint.host + QLatin1Char(':') + QString::number(m_endpoint.port);
    // Certificate, log-on and connection failures get a prefix naming the server. Other codes,
    // such as a refused command, keep libcurl's text alone.
    const bool certificate = qmCode == CURLE_PEER_FAILED_VERIFICATION || qmCode == CURLE_SSL_CACERT_BADFILE
                             || qmCode == CURLE_SSL_CERTPROBLEM;
    if (certificate) {
        reason = QStringLiteral("Certificato del server FTP [") + server + QStringLiteral("] non accettato: ") + reason;
    } else if (qmCode == CURLE_LOGIN_DENIED) {
        reason = QStringLiteral("Accesso negato dal server FTP [") + server + QStringLiteral("]: ") + reason;
    } else if (qmCode == CURLE_COULDNT_CONNECT || qmCode == CURLE_OPERATION_TIMEDOUT
               || qmCode == CURLE_COULDNT_RESOLVE_HOST || qmCode == CURLE_SSL_CONNECT_ERROR) {
        reason = QStringLiteral("Server FTP [") + server + QStringLiteral("]: ") + reason;
    }
    // The trust object may know more than libcurl's code tells, so its detail follows in brackets.
    if (m_curl && m_curl->trust && !m_curl->trust->failureDetail().isEmpty())
        reason += QStringLiteral(" (") + m_curl->trust->failureDetail() + QLatin1Char(')');
    // A server that speaks only TLS 1.2 answers the 1.3 handshake with a protocol version alert,
    // which says nothing to the user about the setting that allows it.
    if (qmCode == CURLE_SSL_CONNECT_ERROR && m_curl && m_curl->trust
        && m_curl->trust->trust().minVersion == TlsMinVersion::Tls13
        && reason.contains(QLatin1String("protocol version"), Qt::CaseInsensitive))
        reason += QStringLiteral(" (il server non accetta TLS 1.3; nmFtpTlsMinVersion=1.2 consente TLS 1.2)");
    return reason;
}

void FtpConnection::addTrace(const QString &qmDirection, const QByteArray &qmLine)
{
    trace << traceTime() + QStringLiteral(" - PITRAIL: ") + qmDirection + QLatin1Char(' ') + QString::fromUtf8(qmLine);
}

void FtpConnection::addError(int qmCode, const QString &qmText)
{
    trace << traceTime() + QStringLiteral(" - ERROR: ") + QString::number(qmCode) + QLatin1Char(' ') + qmText;
}

namespace {

// The options of one operation, set fresh each time on the shared handle.
void resetOperation(CURL *h)
{
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_APPEND, 0L);
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    // Callers set their own options after this reset. Options persist on the handle, so a command
    // list, an append flag or a size left from one operation would otherwise act on the next.
    curl_easy_setopt(h, CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
    // Minus one means that the size is unknown; upload() sets the real one.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(-1));
}

// Returning the full count reports the bytes as taken. Without a function of its own an operation
// would fall back on libcurl's default, which writes to standard output.
size_t discard(char *, size_t size, size_t count, void *) { return size * count; }

} // namespace

void FtpConnection::sendCommand(const QString &qmCommand)
{
    if (!m_curl)
        throw PkqError(kNotConnected);
    CURL *h = m_curl->easy;
    resetOperation(h);
    SList quote;
    quote.list = curl_slist_append(nullptr, qmCommand.toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_URL, urlFor(QString()).toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    // libcurl sends the quoted command before any transfer, and with NOBODY no file data follows.
    // A refusal by the server makes the run fail.
    curl_easy_setopt(h, CURLOPT_QUOTE, quote.list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    m_progress = nullptr;
    m_abort = false;
    const int code = perform();
    // libcurl keeps the pointer and does not copy the list, so the option is cleared before quote
    // frees it at the end of the function.
    curl_easy_setopt(h, CURLOPT_QUOTE, nullptr);
    if (code != CURLE_OK)
        throw PkqError(failureText(code));
}

bool FtpConnection::remoteFileExists(const QString &qmRemote)
{
    if (!m_curl)
        throw PkqError(kNotConnected);
    CURL *h = m_curl->easy;
    resetOperation(h);
    curl_easy_setopt(h, CURLOPT_URL, urlFor(qmRemote).toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    m_progress = nullptr;
    m_abort = false;
    // A missing file is an answer here, not an error of the transfer.
    const qsizetype replies = errorReplies.size();
    const int code = perform();
    if (code == CURLE_OK)
        return true;
    while (errorReplies.size() > replies)
        errorReplies.removeLast();
    // These two codes say that the file cannot be had. Any other failure leaves the question open
    // and is thrown, so a lost connection is not taken for a missing file.
    if (code == CURLE_REMOTE_FILE_NOT_FOUND || code == CURLE_FTP_COULDNT_RETR_FILE)
        return false;
    throw PkqError(failureText(code));
}

bool FtpConnection::download(const QString &qmRemote, FtpTransferMode qmMode,
                             const std::function<bool(const char *, qint64)> &qmSink, const FtpProgressFn &qmProgress)
{
    if (!m_curl)
        throw PkqError(kNotConnected);
    CURL *h = m_curl->easy;
    resetOperation(h);
    curl_easy_setopt(h, CURLOPT_URL, urlFor(qmRemote).toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, qmMode == FtpTransferMode::Text ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, FtpCallbacks::write);
    // The handle holds the address of the caller's function, which is valid only during this call
    // and is therefore cleared after the run.
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &qmSink);
    m_progress = qmProgress;
    m_uploading = false;
    m_abort = false;
    const int code = perform();
    m_progress = nullptr;
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    if (code == CURLE_OK)
        return true;
    // A sink that fails and a user who stops can both end in CURLE_WRITE_ERROR. Only m_abort tells
    // them apart: a stop returns false, a failed sink throws.
    if (m_abort && (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_WRITE_ERROR))
        return false;
    throw PkqError(failureText(code));
}

bool FtpConnection::upload(const QString &qmRemote, FtpTransferMode qmMode, bool qmAppend,
                           const std::function<qint64(char *, qint64)> &qmSource, qint64 qmSize,
                           const FtpProgressFn &qmProgress)
{
    if (!m_curl)
        throw PkqError(kNotConnected);
    CURL *h = m_curl->easy;
    resetOperation(h);
    curl_easy_setopt(h, CURLOPT_URL, urlFor(qmRemote).toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_APPEND, qmAppend ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, qmMode == FtpTransferMode::Text ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, FtpCallbacks::read);
    curl_easy_setopt(h, CURLOPT_READDATA, &qmSource);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(qmSize));
    m_progress = qmProgress;
    // Must be set before perform(): the progress callback uses it to choose the sent bytes over
    // the received ones, and closeSocket to wait for the server.
    m_uploading = true;
    m_abort = false;
    const int code = perform();
    m_progress = nullptr;
    m_uploading = false;
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    if (code == CURLE_OK)
        return true;
    // A source that reports a read error also ends in an abort code, but with m_abort false, so it
    // is thrown as a failure and not returned as a stop.
    if (m_abort && (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_READ_ERROR))
        return false;
    throw PkqError(failureText(code));
}

} // namespace pkq
