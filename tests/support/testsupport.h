#pragma once
// Shared test fixtures: a temporary folder per test, the live test servers' settings.
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace pkqtest {

// A limit on the size of the files the process writes, standing in for a full disk: once
// applied, writes past it fail with EFBIG (the signal they would raise is ignored while the guard
// lives). The earlier limit and signal handling come back with lift() or at the guard's end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::int64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    // False when the system refused the limit.
    bool apply();
    void lift();

private:
    std::int64_t m_bytes;
    std::uint64_t m_saved = 0;
    bool m_applied = false;
    void (*m_oldHandler)(int) = nullptr;
};

// A fresh folder removed at the end of the test.
class TempFolder {
public:
    TempFolder();
    QString path() const; // with a trailing "/"
    QString file(const QString &name) const;

private:
    QTemporaryDir m_dir;
};

// Writes the bytes to the file (the calling test fails when it cannot); reads a whole file (empty
// when it cannot be read).
void writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// Connection settings of the servers started by scripts/test-servers.sh (empty when not running):
// PKQ_TEST_PG_PORT, PKQ_TEST_MY_PORT, ... see the script.
QString env(const char *name);
// Whether a part a test needs is there. Without it the test skips, except under
// PKQ_TEST_REQUIRE_ALL=1 (set by scripts/run-tests.sh, so by make test): there the missing part
// also fails the test, so that a run cannot pass by skipping what it promises to check.
bool required(bool present, const QString &what);
bool pgAvailable();
bool mariadbAvailable();
// An ODBC driver installed under exactly this name (as "odbcinst -q -d" lists it).
bool odbcDriverAvailable(const QString &name);

// Writes a packed query file for the database with the statement, valid until 2099 for every
// user; returns the file.
QString writePacked(const QString &file, const QString &driver, const QString &database, const QString &sql,
                    const QString &server = QString(), const QString &port = QString(), const QString &user = QString(),
                    const QString &password = QString());
inline QString writeSqlitePacked(const QString &file, const QString &database, const QString &sql)
{
    return writePacked(file, QStringLiteral("SQLITE"), database, sql);
}

// Runs a program and returns its exit code, standard output and standard error.
struct ProcessResult {
    int exitCode = -1;
    QString out;
    QString err;
};
ProcessResult runProgram(const QString &program, const QStringList &args, const QByteArray &input = QByteArray(),
                         const QStringList &extraEnv = QStringList(), int timeoutMs = 60000);
QString pkqtoolPath();

// Runs every input kept in a fuzz target's corpus (the folder tests/fuzz/<qmCorpus>) through the
// target, so that the normal test run catches a return of what the fuzzer once found; each input
// must end within 5 seconds. The corpus must not be empty.
void replayFuzzCorpus(const QString &qmCorpus, int (*qmTarget)(const std::uint8_t *, std::size_t));
QString corvinaPath();

} // namespace pkqtest
