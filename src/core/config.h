#pragma once
// The configuration file: section "GenParm" of an INI file.
#include <QString>

namespace pkq {

// SMTP fields split from the deciphered settings text.
struct SmtpSettings {
    QString locSmtpPort;
    QString locSmtpHost;
    QString locSmtpNmTls;
    QString locSmtpUser;
    QString locSmtpPwd;
};

// The settings the configuration file carries, as held in memory.
struct ConfigSettings {
    QString tmPackedQueryFileDriver; // pilot file path (placeholders allowed)
    QString tmPackedSmtpSendEMail;   // SMTP settings, enciphered as stored
    int tmPanMnuWidth = 200;         // catalogue panel width
    bool usrUpdateConfig = false;    // the configuration dialog confirmed changes
    // Installation setting (read, never written): a batch run that failed, or a list with an entry
    // that failed, ends with exit code 1 instead of 0.
    bool nmBatchExitCode = false;
    // Installation settings of TLS connections, FTPS and SMTP alike (read, never written): a file
    // of CA certificates (PEM, placeholders allowed) trusted beside the system's trust store, and
    // the switch that accepts every server certificate unchecked (each such connection is logged).
    QString nmTlsCaFile;
    bool nmTlsAcceptAnyCertificate = false;
    // Installation settings of the host transfer connection (read, never written): the SHA-256
    // fingerprint (hexadecimal, colons allowed) of one server certificate accepted as it is, the
    // lowest TLS version allowed ("1.3" unless "1.2" is configured), and the interval of the
    // keep-alive NOOP commands in milliseconds.
    QString nmFtpPinnedSha256;
    QString nmFtpTlsMinVersion = QStringLiteral("1.3");
    int nmFtpKeepAliveMs = 180000;
    // Installation setting (read, never written): the local mail program that sends a mail at once
    // when no SMTP settings are configured; it reads the message on its standard input.
    QString nmSendmailProgram = defaultSendmailProgram();
    SmtpSettings smtp;

    static QString defaultSendmailProgram() { return QStringLiteral("/usr/sbin/sendmail"); }
    // SMTP counts as configured when the stored settings text is not empty.
    bool smtpConfigured() const { return !tmPackedSmtpSendEMail.trimmed().isEmpty(); }
};

// Installation settings of packed-file signatures (section GenParm; read, never written): the file
// of trusted public keys (PEM, placeholders allowed) and whether every packed file must carry a
// valid signature by one of them.
struct PackedSignatureSettings {
    QString nmPackedTrustedKeys;
    bool nmPackedRequireSignature = false;
};
PackedSignatureSettings &packedSignatureSettings();

// Installation setting of the masking centre (section GenParm; read, never written): the password
// that opens the masking-rules workbook. Its default is the installation's documented password.
struct MaskingCentreSettings {
    QString nmDDMskCenterPassword = defaultDDMskCenterPassword();
    static QString defaultDDMskCenterPassword();
};
MaskingCentreSettings &maskingCentreSettings();

// Where the configuration file lives: CORVINA_PKQ_CONFIG when set; else the executable's path with
// ".ini" when that file exists, or when its folder is writable and the program is not installed
// (an installed program has the folder share/corvina-pkq beside its bin folder); else
// $XDG_CONFIG_HOME/corvina-pkq/corvina-pkq.ini.
QString configFilePath();

// Operation 1 reads the file into the settings and the program-wide folders (a missing file gives
// the values already in memory); operation 0 writes them, creating the base folder first (raises
// "Creazione cartella [ ...] non permessa." and writes nothing when it cannot).
void tmGetConfig(int qmOPE, ConfigSettings &settings, const QString &path = configFilePath());

// Splits the deciphered SMTP text into port, host, TLS, user and password; returns it unchanged.
QString tmGetConfigSMTP(const QString &qmStrValue, SmtpSettings &smtp);

// "major.minor.release - build(N)".
QString tmGetApplicationVersion();
// The version for --version texts.
QString applicationVersionText();

// The error text for a base folder that cannot be created.
QString folderNotAllowedMessage(const QString &folder);

// Creates the base folder when it is set and missing; raises the message above on failure.
void ensureBaseFolder(const QString &folder);

} // namespace pkq
