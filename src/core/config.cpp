/*
 * Finds the configuration file, loads it into the settings and saves part of them back. Loading
 * fills the caller's settings and also process-wide state: the paths, cipher key, ANSI code page,
 * compression level, signature settings and masking centre password. The order inside a load
 * matters, since the SMTP text is deciphered with the key read from the same file and then split
 * into fields. Saving writes a smaller set of keys than loading reads.
 */
#include "core/config.h"
#include "core/cipher.h"
#include "core/helpers.h"
#include "core/inifile.h"
#include "core/pkqerror.h"
#include "core/xlsxsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace pkq {

namespace {
const QString kSection = QStringLiteral("GenParm");
}

// Tries three places in order: the environment variable, returned without checking that the file
// exists; the ".ini" beside the program; the user's configuration folder. Without an application
// object the program path is unknown and the second place is skipped.
QString configFilePath()
{
    const QString env = qEnvironmentVariable("CORVINA_PKQ_CONFIG");
    if (!env.isEmpty())
        return env;
    QString exe = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    if (!exe.isEmpty()) {
        QFileInfo fi(exe);
        const QString portable = fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".ini");
        // An installed program (its data folder beside the bin folder) never creates its
        // configuration among the system's programs, even when it may write there.
        const bool installed = QFileInfo(fi.absolutePath() + QStringLiteral("/../share/corvina-pkq")).isDir();
        // An existing file beside the program is used even for an installed copy; the other
        // conditions only decide whether a new one may be created there.
        if (QFileInfo::exists(portable) || (!installed && QFileInfo(fi.absolutePath()).isWritable()))
            return portable;
    }
    QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (xdg.isEmpty())
        xdg = QDir::homePath() + QStringLiteral("/.config");
    return xdg + QStringLiteral("/corvina-pkq/corvina-pkq.ini");
}

QString folderNotAllowedMessage(const QString &folder)
{
    return QStringLiteral("Creazione cartella [ ") + folder + QStringLiteral("] non permessa.");
}

// An empty name or an existing folder passes without action. Otherwise missing parents are created
// too, and a failure raises the message.
void ensureBaseFolder(const QString &folder)
{
    if (folder.isEmpty() || QFileInfo(folder).isDir())
        return;
    if (!QDir().mkpath(folder))
        tmRaiseErrorMessage(folderNotAllowedMessage(folder));
}

// Splits "25;h;1;u;p" at the semicolons: 25 goes to the port, h to the host, 1 to locSmtpNmTls, u
// to the user and p to the password. A blank text returns before any field is touched, and
// tmGetConfig relies on that.
QString tmGetConfigSMTP(const QString &qmStrValue, SmtpSettings &smtp)
{
    if (qmStrValue.trimmed().isEmpty())
        return qmStrValue;
    QString buffer;
    int field = 0;
    for (QChar c : qmStrValue) {
        if (c == QLatin1Char(';')) {
            switch (field) {
            case 0: smtp.locSmtpPort = buffer; break;
            case 1: smtp.locSmtpHost = buffer; break;
            case 2: smtp.locSmtpNmTls = buffer; break;
            case 3: smtp.locSmtpUser = buffer; break;
            default: break;
            }
            ++field;
            buffer.clear();
        } else {
            buffer += c;
        }
    }
    // The last field has no semicolon after it, so the loop leaves it in the buffer and it is
    // stored here.
    smtp.locSmtpPwd = buffer;
    return qmStrValue;
}

// The value 1 loads; any other value saves. For several keys the current setting is passed as the
// default, so a load builds on what the settings already hold.
void tmGetConfig(int qmOPE, ConfigSettings &settings, const QString &path)
{
    AppPaths &paths = appPaths();
    if (qmOPE == 1) {
        IniFile ini(path);
        // The base folder always ends with a separator: generated names are appended to it.
        paths.baseFolder =
            withTrailingSeparator(ini.readString(kSection, QStringLiteral("nmDirBase"), paths.baseFolder));
        settings.tmPackedQueryFileDriver =
            ini.readString(kSection, QStringLiteral("nmPackedQueryFileDriver"), settings.tmPackedQueryFileDriver);
        paths.virtualDbFolder = withTrailingSeparator(ini.readString(kSection, QStringLiteral("nmDirAreaVirtualDB")));
        settings.tmPackedSmtpSendEMail =
            ini.readString(kSection, QStringLiteral("nmPackedSmtpSendEMail"), settings.tmPackedSmtpSendEMail);
        // Has to come after the base folder is read, because that value is the fallback.
        if (paths.virtualDbFolder.isEmpty())
            paths.virtualDbFolder = paths.baseFolder;
        bool ok = false;
        const int width =
            ini.readString(kSection, QStringLiteral("nmPanMnuWidth"), QString::number(settings.tmPanMnuWidth))
                .trimmed()
                .toInt(&ok);
        settings.tmPanMnuWidth = ok ? width : 200;
        // Installation settings beside the program's own keys; read, never written back.
        setCipherKey(ini.readString(kSection, QStringLiteral("nmCipherKey"), QStringLiteral("qTiRo")));
        setAnsiCodePage(ini.readString(kSection, QStringLiteral("nmAnsiCodePage"), QStringLiteral("windows-1252")));
        bool levelOk = false;
        const int level = ini.readString(kSection, QStringLiteral("nmXlsxCompressionLevel"),
                                         QString::number(kDefaultXlsxCompressionLevel))
                              .trimmed()
                              .toInt(&levelOk);
        // Text that is not a number gives the default here; a number outside the range is handled
        // by the setter.
        setXlsxCompressionLevel(levelOk ? level : kDefaultXlsxCompressionLevel);
        // Only "1" switches this on; "true" or "yes" leaves it off. The other switches below
        // follow the same rule.
        settings.nmBatchExitCode =
            ini.readString(kSection, QStringLiteral("nmBatchExitCode")).trimmed() == QLatin1String("1");
        settings.nmTlsCaFile = ini.readString(kSection, QStringLiteral("nmTlsCaFile")).trimmed();
        settings.nmTlsAcceptAnyCertificate =
            ini.readString(kSection, QStringLiteral("nmTlsAcceptAnyCertificate")).trimmed() == QLatin1String("1");
        settings.nmFtpPinnedSha256 = ini.readString(kSection, QStringLiteral("nmFtpPinnedSha256")).trimmed();
        settings.nmFtpTlsMinVersion =
            ini.readString(kSection, QStringLiteral("nmFtpTlsMinVersion"), QStringLiteral("1.3")).trimmed();
        bool keepOk = false;
        const int keepMs = ini.readString(kSection, QStringLiteral("nmFtpKeepAliveMs")).trimmed().toInt(&keepOk);
        // A missing, unreadable, zero or negative value gives 180000.
        settings.nmFtpKeepAliveMs = keepOk && keepMs > 0 ? keepMs : 180000;
        settings.nmSendmailProgram =
            ini.readString(kSection, QStringLiteral("nmSendmailProgram"), ConfigSettings::defaultSendmailProgram())
                .trimmed();
        // A reference to the one process-wide object, so the values set here are what later
        // callers of packedSignatureSettings see.
        PackedSignatureSettings &signatures = packedSignatureSettings();
        signatures.nmPackedTrustedKeys = ini.readString(kSection, QStringLiteral("nmPackedTrustedKeys")).trimmed();
        signatures.nmPackedRequireSignature =
            ini.readString(kSection, QStringLiteral("nmPackedRequireSignature")).trimmed() == QLatin1String("1");
        maskingCentreSettings().nmDDMskCenterPassword = ini.readString(
            kSection, QStringLiteral("nmDDMskCenterPassword"), MaskingCentreSettings::defaultDDMskCenterPassword());
        QString clear;
        try {
            clear = zptDeCripta(settings.tmPackedSmtpSendEMail);
        } catch (const PkqError &) {
            clear.clear(); // an SMTP text that is not ours leaves the fields as they are
        }
        // After a failed deciphering the text is empty and this call returns at once, which keeps
        // the earlier SMTP fields.
        tmGetConfigSMTP(clear, settings.smtp);
        return;
    }
    // Saving starts with the folder, so a base folder that cannot be created raises before the
    // configuration file is touched.
    ensureBaseFolder(paths.baseFolder);
    IniFile ini(path);
    ini.writeString(kSection, QStringLiteral("nmDirBase"), paths.baseFolder);
    ini.writeString(kSection, QStringLiteral("nmPackedQueryFileDriver"), settings.tmPackedQueryFileDriver);
    // The enciphered text is saved as it stands. The split fields in settings.smtp are not put
    // together again here, so a change made only to them does not reach the file.
    ini.writeString(kSection, QStringLiteral("nmPackedSmtpSendEMail"), settings.tmPackedSmtpSendEMail);
    ini.writeString(kSection, QStringLiteral("nmPanMnuWidth"), QString::number(settings.tmPanMnuWidth));
    // The configuration folder may not exist yet on a first save. The result is not checked here;
    // a save that fails raises below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!ini.save())
        tmRaiseErrorMessage(QStringLiteral("Scrittura del file di configurazione [") + path
                            + QStringLiteral("] non riuscita: ") + ini.errorString());
}

namespace {
int g_xlsxCompressionLevel = kDefaultXlsxCompressionLevel;
} // namespace

int xlsxCompressionLevel() { return g_xlsxCompressionLevel; }

void setXlsxCompressionLevel(int level)
{
    // Levels 0 to 9 are kept, 0 included; 12 or -1 gives the default instead of the nearest limit.
    g_xlsxCompressionLevel = level >= 0 && level <= 9 ? level : kDefaultXlsxCompressionLevel;
}

PackedSignatureSettings &packedSignatureSettings()
{
    static PackedSignatureSettings settings;
    return settings;
}

QString MaskingCentreSettings::defaultDDMskCenterPassword() { return QStringLiteral("BlumoraTessKivaPud"); }

MaskingCentreSettings &maskingCentreSettings()
{
    static MaskingCentreSettings settings;
    return settings;
}

QString tmGetApplicationVersion()
{
    // Each arg call fills the lowest marker still open, so the calls must stay in this order: 2,
    // 5, 1 and 340 give "2.5.1 - build(340)".
    return QStringLiteral("%1.%2.%3 - build(%4)")
        .arg(PKQ_VERSION_MAJOR)
        .arg(PKQ_VERSION_MINOR)
        .arg(PKQ_VERSION_PATCH)
        .arg(PKQ_VERSION_TWEAK);
}

QString applicationVersionText() { return tmGetApplicationVersion(); }

} // namespace pkq
