/*
 * Gathers process-wide settings and the small functions that depend on them. Folders, regional
 * separators and the code page name each live in a function-local static, so a change made through
 * the accessors affects later calls everywhere. File names are built from the base folder and a
 * time stamp, then claimed by creating the file; numbers are grouped with the regional separators;
 * text is converted by a built-in Windows-1252 table or by Qt's converters for other code pages.
 */
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QThread>
#include <array>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pkq {

AppPaths &appPaths()
{
    static AppPaths paths;
    return paths;
}

// Either slash counts as a separator already present, so a folder ending in a backslash is
// returned unchanged.
QString withTrailingSeparator(const QString &folder)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder;
    return folder + pathSeparator();
}

QString envUserProfile()
{
    // Unset and set-but-empty look alike here, and both fall through to HOME.
    QString v = qEnvironmentVariable("USERPROFILE");
    if (v.isEmpty())
        v = qEnvironmentVariable("HOME");
    return v;
}

QString envUserName()
{
    QString v = qEnvironmentVariable("USERNAME");
    if (v.isEmpty())
        v = qEnvironmentVariable("USER");
    return v;
}

// A variable with no value makes its placeholder vanish, since it is replaced by empty text.
QString tmEnvVarConversion(const QString &qmText)
{
    QString out = qmText;
    out.replace(QStringLiteral("%userprofile%"), envUserProfile(), Qt::CaseInsensitive);
    out.replace(QStringLiteral("%userid%"), envUserName(), Qt::CaseInsensitive);
    return out;
}

QString tmGetTimeStamp()
{
    QThread::msleep(10);
    // Taken once, so that the seconds and the milliseconds belong to the same instant; 7 ms ends
    // the stamp in "000007".
    const QDateTime now = QDateTime::currentDateTime();
    return now.toString(QStringLiteral("yyyy-MM-dd-HH.mm.ss."))
           + QStringLiteral("%1").arg(now.time().msec(), 6, 10, QLatin1Char('0'));
}

QString tmCalExecSQL(const QDateTime &qmStart, const QDateTime &qmEnd)
{
    // From 23:59:59.500 to 00:00:01.250 the difference is -86398250 ms; adding a day gives 1750
    // ms, shown as 00:00:01.750.
    qint64 ms = qint64(qmEnd.time().msecsSinceStartOfDay()) - qmStart.time().msecsSinceStartOfDay();
    if (ms < 0) // a run across midnight: the time of day wrapped
        ms += 24LL * 3600 * 1000;
    const qint64 h = ms / 3600000, m = (ms / 60000) % 60, s = (ms / 1000) % 60, z = ms % 1000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'))
        .arg(z, 3, 10, QLatin1Char('0'));
}

// The pause does not make two stamps differ within one second; tmClaimPathXlsDoc() adds its
// counter for that.
QString timeStamp14()
{
    QThread::msleep(10);
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
}

QString tmGetPathXlsDoc(const QString &qmKind, const QString &qmPrefix)
{
    // baseFolder must already end with a separator, because none is put between it and qmKind.
    const QString folder = appPaths().baseFolder + qmKind + pathSeparator();
    QDir().mkpath(folder);
    return folder + qmPrefix + QLatin1Char('_') + timeStamp14();
}

QString tmClaimPathXlsDoc(const QString &qmKind, const QString &qmPrefix, const QString &qmSuffix)
{
    // The stem is fixed before the loop, so retries vary the counter and not the stamp: stem,
    // stem_2, stem_3 and so on, each followed by the suffix.
    const QString stem = tmGetPathXlsDoc(qmKind, qmPrefix);
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? stem + qmSuffix : stem + QLatin1Char('_') + QString::number(n) + qmSuffix;
        QFile f(name);
        // NewOnly makes the existence check and the creation a single operation, so two processes
        // cannot both claim one name.
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return name;
        // If the file does not exist, the failure has another cause, such as a folder that cannot
        // be written, and a new number would not help. The counter limit keeps the loop finite.
        if (!f.exists() || n > 999)
            throw PkqError(QStringLiteral("Errore rilevato in sede di scrittura file [") + name
                           + QStringLiteral("].\r\n") + f.errorString());
    }
}

RegionalSettings &regionalSettings()
{
    // The system locale is read once, on first use. The empty checks guard at(0), and a longer
    // separator is cut to its first character.
    static RegionalSettings settings = [] {
        const QLocale loc = QLocale::system();
        RegionalSettings r;
        r.envDecimalSeparator = loc.decimalPoint().isEmpty() ? QLatin1Char('.') : loc.decimalPoint().at(0);
        r.envThousandSeparator = loc.groupSeparator().isEmpty() ? QLatin1Char(',') : loc.groupSeparator().at(0);
        return r;
    }();
    return settings;
}

QString tmSetNumFmt(qint64 qmValue)
{
    const QString digits = QString::number(qmValue < 0 ? -qmValue : qmValue);
    QString out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    const QChar sep = regionalSettings().envThousandSeparator;
    for (int i = 0; i < digits.size(); ++i) {
        // A separator goes in wherever the digits left are a multiple of three: 1234567 gets one
        // before index 1 and index 4, giving 1,234,567 with a comma. The i > 0 test keeps 123456
        // from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += sep;
        out += digits.at(i);
    }
    return qmValue < 0 ? QLatin1Char('-') + out : out;
}

QString tmSetNumFmt(double qmValue) { return tmSetNumFmt(qint64(std::llround(qmValue))); }

QString tmSetNumFmtDec2(double qmValue)
{
    // Rounding to whole cents first lets a carry reach the integer part: 1.999 becomes 200 cents
    // and shows as 2 and 00, not 1 and 100.
    const qint64 cents = std::llround(std::fabs(qmValue) * 100.0);
    const QString whole = tmSetNumFmt(cents / 100);
    const QString text = whole + regionalSettings().envDecimalSeparator
                         + QStringLiteral("%1").arg(cents % 100, 2, 10, QLatin1Char('0'));
    // The sign depends on the rounded amount too, so -0.001 is shown as zero without a minus.
    return qmValue < 0 && cents > 0 ? QLatin1Char('-') + text : text;
}

QString zptBoxText(const QString &qmTitle, const QString &qmText)
{
    return QStringLiteral("[") + qmTitle + QStringLiteral("]\r\n\r\n") + qmText;
}

void tmMessageZptBox(const QString &qmTitle, const QString &qmText)
{
    ui().showMessage(qmTitle, zptBoxText(qmTitle, qmText));
}

// ---- code page ------------------------------------------------------------------------------

namespace {
// Windows-1252 bytes 0x80..0x9F; the undefined ones map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kCp1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString &codePageName()
{
    static QString name = QStringLiteral("windows-1252");
    return name;
}

bool isCp1252(const QString &name)
{
    // Case, hyphens and underscores are dropped, so "Windows-1252" and "CP_1252" both select the
    // built-in table.
    const QString n = name.toLower().remove(QLatin1Char('-')).remove(QLatin1Char('_'));
    return n == QLatin1String("windows1252") || n == QLatin1String("cp1252") || n == QLatin1String("1252");
}

char encode1252(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    // The index found is the offset from 0x80: the euro sign U+20AC sits at index 0 and becomes
    // byte 0x80.
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c)
            return char(0x80 + i);
    return '?';
}
} // namespace

bool fileLockedByOtherProcess(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool locked = false;
    struct flock fl = {};
    // A write lock is asked about because it conflicts with read and write locks alike. F_GETLK
    // sets nothing; it changes l_type to F_UNLCK when the lock could be placed.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK)
        locked = true;
    // BSD locks are probed separately, by trying to take one. A shared request is refused when an
    // exclusive lock is held, and LOCK_NB makes that an immediate EWOULDBLOCK instead of a wait.
    if (!locked && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        locked = true;
    ::close(fd); // also releases the shared lock just taken
    return locked;
}

void setAnsiCodePage(const QString &name)
{
    // A blank name restores the default. The name is not checked here; one that Qt does not know
    // makes ansiEncode() and ansiDecode() fall back to Latin-1.
    codePageName() = name.trimmed().isEmpty() ? QStringLiteral("windows-1252") : name.trimmed();
}
QString ansiCodePage() { return codePageName(); }

QByteArray ansiEncode(const QString &text)
{
    if (isCp1252(codePageName())) {
        QByteArray out(text.size(), Qt::Uninitialized);
        char *p = out.data();
        for (QChar c : text)
            *p++ = encode1252(c.unicode());
        return out;
    }
    QStringEncoder enc(codePageName().toUtf8().constData());
    if (!enc.isValid())
        return text.toLatin1();
    return enc.encode(text);
}

QString utf8OrAnsiDecode(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // Storing the result as a QString is what runs the conversion; hasError() means nothing before
    // that.
    const QString decoded = utf8.decode(bytes);
    return utf8.hasError() ? ansiDecode(bytes) : decoded;
}

QString ansiDecode(const QByteArray &bytes)
{
    if (isCp1252(codePageName())) {
        QString out(bytes.size(), Qt::Uninitialized);
        QChar *p = out.data();
        for (char b : bytes) {
            const unsigned char u = static_cast<unsigned char>(b);
            *p++ = QChar((u >= 0x80 && u < 0xA0) ? kCp1252High[u - 0x80] : char16_t(u));
        }
        return out;
    }
    QStringDecoder dec(codePageName().toUtf8().constData());
    if (!dec.isValid())
        return QString::fromLatin1(bytes);
    return dec.decode(bytes);
}

} // namespace pkq
