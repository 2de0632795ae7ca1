#include "core/wholefile.h"
#include "core/pkqerror.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <filesystem>

namespace pkq {

WholeFileWriter::WholeFileWriter(const QString &dest) : m_dest(dest)
{
    static std::atomic<quint64> sequence{0};
    m_tmpName = QFileInfo(dest).absoluteFilePath() + QStringLiteral(".~")
                + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('_') + QString::number(++sequence)
                + QStringLiteral(".tmp");
    m_file.setFileName(m_tmpName);
    // a new file gets the permissions of any new file of the user (not those of a private
    // temporary file)
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        fail(m_file.errorString());
}

WholeFileWriter::~WholeFileWriter()
{
    if (!m_committed) {
        m_file.close();
        QFile::remove(m_tmpName);
    }
}

void WholeFileWriter::fail(const QString &reason)
{
    throw PkqError(QStringLiteral("Errore rilevato in sede di scrittura file [") + m_dest + QStringLiteral("].\r\n")
                   + reason);
}

void WholeFileWriter::write(const char *data, qsizetype size)
{
    if (size > 0 && m_file.write(data, size) != size)
        fail(m_file.errorString());
}

void WholeFileWriter::commit()
{
    if (!m_file.flush())
        fail(m_file.errorString());
    m_file.close();
    std::error_code ec;
    std::filesystem::rename(QFile::encodeName(m_tmpName).toStdString(), QFile::encodeName(m_dest).toStdString(), ec);
    if (ec)
        fail(QString::fromLocal8Bit(ec.message().c_str()));
    m_committed = true;
}

void tmWriteFileWhole(const QString &dest, const QByteArray &bytes)
{
    // A temporary file beside the destination, renamed over it once complete: the destination
    // never holds part of the data. (No flush to the disk: the file is as durable as one written by
    // the standard tools.)
    WholeFileWriter w(dest);
    w.write(bytes.constData(), bytes.size());
    w.commit();
}

} // namespace pkq
