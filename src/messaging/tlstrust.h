#pragma once
// The trust a TLS connection through libcurl places in the server's certificate, one set-up for
// SMTP and FTPS alike: the system's trust store plus the installation's extra CA file
// (nmTlsCaFile), optionally one server certificate accepted as it is by its SHA-256 fingerprint
// (nmFtpPinnedSha256), a lowest TLS version, or, only when configured (nmTlsAcceptAnyCertificate),
// no check at all.
#include "core/config.h"

#include <QByteArray>
#include <QString>

typedef void CURL;

namespace pkq {

// libcurl's global state, set up once for the process.
void tmCurlGlobalInit();

enum class TlsMinVersion { Default, Tls12, Tls13 };

struct TlsTrust {
    QString caFile;                    // extra trusted CA certificates (PEM); empty: none
    bool acceptAnyCertificate = false; // no verification at all
    QString pinnedSha256;              // fingerprint of a certificate accepted as it is; empty: none
    TlsMinVersion minVersion = TlsMinVersion::Default;

    // The CA file and the accept-all switch of the configuration (placeholders in the path
    // resolved); no pin and libcurl's lowest version.
    static TlsTrust fromConfig(const ConfigSettings &qmConfig);
};

// "1.2" or "1.3" (blanks ignored); anything else raises PkqError naming the value.
TlsMinVersion tmParseTlsMinVersion(const QString &qmText);

// A fingerprint as hexadecimal digits without separators, lower case ("AB:cd:.." -> "abcd..");
// raises PkqError when it is not 64 hexadecimal digits.
QByteArray tmNormalizeSha256Fingerprint(const QString &qmText);

// The trust of one libcurl handle. It must outlive the transfers of the handle it was applied to.
class CurlTlsTrust {
public:
    // Reads the CA file: one that cannot be read raises PkqError("file dei certificati [" + file
    // + "] non leggibile: " + reason).
    explicit CurlTlsTrust(const TlsTrust &qmTrust, const QString &qmHost = QString());
    CurlTlsTrust(const CurlTlsTrust &) = delete;
    CurlTlsTrust &operator=(const CurlTlsTrust &) = delete;

    // Sets peer and host verification, the extra CA certificates, the pin and the lowest version
    // on the handle.
    void apply(CURL *qmHandle);

    const TlsTrust &trust() const { return m_trust; }
    // What went wrong on our side of the last verification (an unreadable CA file, a certificate
    // neither trusted nor pinned): appended to libcurl's own message. Empty when nothing.
    QString failureDetail() const { return m_detail; }
    void clearFailureDetail() { m_detail.clear(); }

    // Called by the TLS library through libcurl; not for other callers.
    int setUpContext(void *sslContext);
    int verifyChain(void *storeContext);

private:
    TlsTrust m_trust;
    QString m_host; // checked against the certificate when a pin is set (libcurl's own check is off)
    QByteArray m_caCertificates;
    QByteArray m_pin;
    QString m_detail;
};

} // namespace pkq
