/*
 * Configures how a libcurl handle judges the server's certificate and carries out the parts
 * libcurl does not do itself. The CurlTlsTrust constructor loads the CA file and normalizes the
 * pin, apply sets the options on the handle, and libcurl then calls setUpContext while preparing
 * the connection. With a pin, setUpContext installs verifyChain, which takes the place of
 * OpenSSL's own verification during the handshake. Both callbacks reach the object through a raw
 * pointer and leave their reason in m_detail, which the caller reads after a failure.
 */
#include "messaging/tlstrust.h"
#include "core/helpers.h"
#include "core/pkqerror.h"

#include <QFile>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <memory>

namespace pkq {

namespace {

// libcurl and OpenSSL accept only plain functions as callbacks; the user pointer brings back the
// object that apply registered. A result other than CURLE_OK makes libcurl give up the connection.
CURLcode setUpContextThunk(CURL *, void *sslContext, void *user)
{
    return CURLcode(static_cast<CurlTlsTrust *>(user)->setUpContext(sslContext));
}

int verifyChainThunk(X509_STORE_CTX *storeContext, void *user)
{
    return static_cast<CurlTlsTrust *>(user)->verifyChain(storeContext);
}

} // namespace

void tmCurlGlobalInit()
{
    // A local static is initialized on the first call only, even when several threads arrive
    // together, so the set-up runs once.
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

TlsTrust TlsTrust::fromConfig(const ConfigSettings &qmConfig)
{
    TlsTrust t;
    t.caFile = tmEnvVarConversion(qmConfig.nmTlsCaFile).trimmed();
    t.acceptAnyCertificate = qmConfig.nmTlsAcceptAnyCertificate;
    return t;
}

TlsMinVersion tmParseTlsMinVersion(const QString &qmText)
{
    const QString v = qmText.trimmed();
    if (v == QLatin1String("1.3"))
        return TlsMinVersion::Tls13;
    if (v == QLatin1String("1.2"))
        return TlsMinVersion::Tls12;
    // Empty text ends here too; TlsMinVersion::Default cannot be obtained from text.
    throw PkqError(QStringLiteral("Versione TLS minima [") + v + QStringLiteral("] non ammessa (1.2 o 1.3)."));
}

QByteArray tmNormalizeSha256Fingerprint(const QString &qmText)
{
    QByteArray hex;
    for (const QChar c : qmText) {
        if (c == QLatin1Char(':') || c.isSpace())
            continue;
        // A character outside Latin-1 becomes 0, which fails the digit check below instead of
        // disappearing. Thus 32 pairs joined by 31 colons, 95 characters, give the 64 digits
        // required.
        hex += char(c.toLower().toLatin1());
    }
    bool valid = hex.size() == 64;
    for (const char c : hex)
        valid = valid && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!valid)
        throw PkqError(QStringLiteral("Impronta SHA-256 del certificato [") + qmText.trimmed()
                       + QStringLiteral("] non valida: attese 64 cifre esadecimali."));
    return hex;
}

CurlTlsTrust::CurlTlsTrust(const TlsTrust &qmTrust, const QString &qmHost) : m_trust(qmTrust), m_host(qmHost)
{
    // With verification off neither the CA file nor the pin is looked at, so a wrong path or
    // fingerprint raises nothing.
    if (m_trust.acceptAnyCertificate)
        return;
    if (!m_trust.caFile.isEmpty()) {
        QFile ca(m_trust.caFile);
        if (!ca.open(QIODevice::ReadOnly))
            throw PkqError(QStringLiteral("file dei certificati [") + m_trust.caFile
                           + QStringLiteral("] non leggibile: ") + ca.errorString());
        m_caCertificates = ca.readAll();
    }
    // Blank text means no pin, while text such as ":" counts as given and raises, since no digits
    // are left after normalizing.
    if (!m_trust.pinnedSha256.trimmed().isEmpty())
        m_pin = tmNormalizeSha256Fingerprint(m_trust.pinnedSha256);
}

void CurlTlsTrust::apply(CURL *c)
{
    // Set ahead of the accept-all branch, so the lowest version holds even when certificates are
    // not verified. Default leaves the handle's setting untouched.
    switch (m_trust.minVersion) {
    case TlsMinVersion::Tls13:
        curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_3));
        break;
    case TlsMinVersion::Tls12:
        curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
        break;
    case TlsMinVersion::Default:
        break;
    }
    if (m_trust.acceptAnyCertificate) {
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
        // Clears a callback that an earlier use of the same handle may have left behind.
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, nullptr);
        return;
    }
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // With a pin the name is checked by our own verification, which also accepts the pinned
    // certificate whatever name it carries.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, m_pin.isEmpty() ? 2L : 0L);
    // The callback is needed only for extra certificates or a pin; otherwise libcurl's own checks
    // of chain and name (2L above) do the whole job.
    if (!m_caCertificates.isEmpty() || !m_pin.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, setUpContextThunk);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, this);
    } else {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    }
}

int CurlTlsTrust::setUpContext(void *sslContext)
{
    auto *ctx = static_cast<SSL_CTX *>(sslContext);
    if (!m_caCertificates.isEmpty()) {
        // Added to the trust store libcurl has already filled from the system's.
        X509_STORE *store = SSL_CTX_get_cert_store(ctx);
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(m_caCertificates.constData(), int(m_caCertificates.size())), &BIO_free);
        int added = 0;
        // Reads one PEM block after another until none can be read. The store takes its own
        // reference, so ours is released each time. The count covers certificates read, including
        // those the store already had.
        while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert); // a certificate already in the store is no error
            X509_free(cert);
            ++added;
        }
        // A file without one readable certificate stops the connection, even if the system's store
        // alone would have been enough.
        if (added == 0) {
            m_detail = QStringLiteral("file dei certificati [") + m_trust.caFile
                       + QStringLiteral("]: nessun certificato leggibile");
            return CURLE_SSL_CACERT_BADFILE;
        }
    }
    // The callback replaces OpenSSL's chain check entirely, so verifyChain has to run that check
    // itself.
    if (!m_pin.isEmpty())
        SSL_CTX_set_cert_verify_callback(ctx, verifyChainThunk, this);
    return CURLE_OK;
}

// Returns 1 to accept the certificate and 0 to end the handshake. The pin is tried first; a
// certificate that does not match it can still pass with a valid chain and the right name.
int CurlTlsTrust::verifyChain(void *storeContext)
{
    auto *sc = static_cast<X509_STORE_CTX *>(storeContext);
    X509 *leaf = X509_STORE_CTX_get0_cert(sc);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    // SHA-256 gives 32 bytes, and toHex turns them into 64 lower-case digits, the same form in
    // which m_pin is held.
    if (leaf && X509_digest(leaf, EVP_sha256(), md, &mdLen) == 1
        && QByteArray(reinterpret_cast<const char *>(md), int(mdLen)).toHex() == m_pin) {
        // The pinned certificate: accepted as it is.
        X509_STORE_CTX_set_error(sc, X509_V_OK);
        return 1;
    }
    if (X509_verify_cert(sc) != 1) {
        m_detail = QStringLiteral("certificato non attendibile e diverso da quello indicato in nmFtpPinnedSha256 (")
                   + QString::fromLatin1(X509_verify_cert_error_string(X509_STORE_CTX_get_error(sc)))
                   + QLatin1Char(')');
        return 0;
    }
    // A trusted chain still has to name the server.
    const QByteArray host = m_host.toUtf8();
    unsigned char address[16];
    // The parsed bytes are not used: the call only tells an IP address from a name, since
    // certificates list the two in different fields. 16 bytes are enough for IPv6.
    const bool isAddress = inet_pton(AF_INET, host.constData(), address) == 1
                           || inet_pton(AF_INET6, host.constData(), address) == 1;
    const int named = isAddress ? X509_check_ip_asc(leaf, host.constData(), 0)
                                : X509_check_host(leaf, host.constData(), size_t(host.size()), 0, nullptr);
    // The check functions return 1 only for a match; 0 and the negative error values are all
    // refused.
    if (named != 1) {
        m_detail = QStringLiteral("il certificato non è intestato a [") + m_host + QLatin1Char(']');
        // The chain check succeeded, so the name mismatch has to be recorded explicitly for
        // OpenSSL to report it as the cause.
        X509_STORE_CTX_set_error(sc, X509_V_ERR_HOSTNAME_MISMATCH);
        return 0;
    }
    return 1;
}

} // namespace pkq
