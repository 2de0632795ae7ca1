#pragma once
// Files written whole or not at all: the data goes to a temporary file beside the destination,
// which is renamed over the destination only once complete. A failed or abandoned write leaves
// the destination as it was and no temporary file behind.
#include <QFile>
#include <QString>

namespace pkq {

// A file written beside its destination and renamed over it by commit(); dropped without commit()
// it leaves nothing. Errors raise "Errore rilevato in sede di scrittura file [" + dest + "]." CR LF +
// reason.
class WholeFileWriter {
public:
    explicit WholeFileWriter(const QString &dest);
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter &) = delete;
    WholeFileWriter &operator=(const WholeFileWriter &) = delete;
    void write(const char *data, qsizetype size);
    void commit();
    // The temporary file being written (for tests and messages).
    const QString &temporaryName() const { return m_tmpName; }

private:
    [[noreturn]] void fail(const QString &reason);
    QString m_dest, m_tmpName;
    QFile m_file;
    bool m_committed = false;
};

// Writes the bytes to a temporary file beside dest and renames it over dest when complete; raises
// "Errore rilevato in sede di scrittura file [" + dest + "]." CR LF + reason.
void tmWriteFileWhole(const QString &dest, const QByteArray &bytes);

} // namespace pkq
