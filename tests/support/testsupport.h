#pragma once
// Shared test fixtures: a temporary folder per test, the live test servers' settings.
#include <QString>
#include <QTemporaryDir>

namespace pkqtest {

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
bool pgAvailable();
bool mariadbAvailable();

// Runs a program and returns its exit code, standard output and standard error.
struct ProcessResult {
    int exitCode = -1;
    QString out;
    QString err;
};
ProcessResult runProgram(const QString &program, const QStringList &args, const QByteArray &input = QByteArray(),
                         const QStringList &extraEnv = QStringList(), int timeoutMs = 60000);
QString pkqtoolPath();
QString corvinaPath();

} // namespace pkqtest
