#include "core/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pkq {

bool createOwnerOnlyFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EEXIST;
}

namespace {
// A folder that is ours alone: a real folder (not a link), owned by this user, closed to others.
bool ownPrivateFolder(const QByteArray &native)
{
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), S_IRWXU) != 0)
        return false;
    return true;
}

QString makePrivateTempFolder()
{
    const QString base = QDir::tempPath() + QStringLiteral("/corvina-pkq-") + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(base);
    if (::mkdir(native.constData(), S_IRWXU) == 0 || errno == EEXIST) {
        if (ownPrivateFolder(native))
            return base;
    }
    // The name is taken by somebody else: a fresh folder with a random ending.
    QByteArray pattern = native + "-XXXXXX";
    if (::mkdtemp(pattern.data()))
        return QFile::decodeName(pattern);
    return QString();
}
} // namespace

QString privateTempFolder()
{
    static const QString folder = makePrivateTempFolder();
    return folder;
}

void usePrivateSqliteTempFolder()
{
    if (sqlite3_temp_directory)
        return;
    const QString folder = privateTempFolder();
    if (!folder.isEmpty())
        sqlite3_temp_directory = sqlite3_mprintf("%s", QFile::encodeName(folder).constData());
}

} // namespace pkq
