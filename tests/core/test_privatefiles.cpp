// The system's own files are readable by their owner only, whatever the umask; what the user asks
// for (exports) keeps the umask.
#include "core/config.h"
#include "core/connsetup.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/localstore.h"
#include "core/privatefiles.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pkq;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 0777;
}

// Sets the usual umask for the scope of a test.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_saved(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_saved); }

private:
    mode_t m_saved;
};

} // namespace

TEST(PrivateFiles, OwnFilesAreForTheOwnerOnly)
{
    UmaskScope mask(022);
    pkqtest::TempFolder tmp;
    ScriptedInteraction si;
    UiScope scope(&si);
    const AppPaths savedPaths = appPaths();
    appPaths().baseFolder = tmp.path();

    // The local store and the two work databases of batch runs.
    LocalStores stores;
    ASSERT_TRUE(stores.tmCreaTabelleLocale(tmp.path(), QString()));
    stores.attachBatchWorkDatabases(QString(), tmp.path());

    // The configuration file (it holds the SMTP settings), written anew.
    ConfigSettings config;
    config.tmPackedSmtpSendEMail = QStringLiteral("enciphered");
    tmGetConfig(0, config, tmp.file(QStringLiteral("corvina-pkq.ini")));

    // A work file for an SQLite packed query whose file does not exist.
    DatabaseConnection work;
    work.locNoDBConnection = true;
    work.fields.cnnDriverId = QStringLiteral("SQLITE");
    work.fields.cnnDataBase = tmp.file(QStringLiteral("missing.db"));
    ASSERT_EQ(work.tmConnectDatabase(), 0);
    work.fdCnn.execute(QStringLiteral("CREATE TABLE W (A INTEGER)"));

    const struct {
        const char *what;
        QString path;
    } files[] = {
        {"local store", tmp.file(LocalStores::localStoreFileName())},
        {"virtual database", tmp.file(LocalStores::virtualDbFileName())},
        {"virtual work database", tmp.file(LocalStores::virtualDbTempFileName())},
        {"configuration", tmp.file(QStringLiteral("corvina-pkq.ini"))},
        {"work file", work.fields.cnnDataBase},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.what);
        ASSERT_TRUE(QFileInfo::exists(f.path)) << f.path.toStdString();
        EXPECT_EQ(modeOf(f.path), mode_t(0600));
    }

    // SQLite's temporary files (the result databases) live in a folder only we may enter.
    usePrivateSqliteTempFolder();
    const QString folder = privateTempFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    ASSERT_NE(sqlite3_temp_directory, nullptr);
    EXPECT_EQ(QFile::decodeName(sqlite3_temp_directory), folder);

    // A file the user asks for keeps the umask, and the umask itself is unchanged.
    const QString exported = tmp.file(QStringLiteral("export.csv"));
    {
        QFile f(exported);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(modeOf(exported), mode_t(0644));
    appPaths() = savedPaths;
}

// An existing file is never replaced nor its permissions changed; a missing folder gives false.
TEST(PrivateFiles, CreateNeverTakesAnExistingFileOrFolder)
{
    UmaskScope mask(022);
    pkqtest::TempFolder tmp;
    const QString existing = tmp.file(QStringLiteral("data.db"));
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    EXPECT_TRUE(createOwnerOnlyFile(existing));
    EXPECT_EQ(modeOf(existing), mode_t(0644)); // an existing file is left as it is
    EXPECT_EQ(pkqtest::readFile(existing), QByteArray("keep"));
    EXPECT_FALSE(createOwnerOnlyFile(tmp.file(QStringLiteral("no/such/folder.db"))));
}
