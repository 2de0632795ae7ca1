// Signed packed files: the digests only catch accidents (anybody who can write a file can change
// it and compute them again); with the signature requirement on, only files signed by a trusted
// key open, in the library and through the programs.
#include "core/config.h"
#include "core/helpers.h"
#include "core/pkqerror.h"
#include "packed/packedfile.h"
#include "packed/packedsignature.h"
#include "testsupport.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace pkq;

namespace {

PackedConnectionSpec sampleConnection()
{
    PackedConnectionSpec s;
    s.driverId = QStringLiteral("SQLITE");
    s.dataBase = QStringLiteral("/nowhere/data.db");
    s.userName = QStringLiteral("pkq");
    s.password = QStringLiteral("pw");
    s.expiry = QDate::currentDate().addDays(30).toString(QStringLiteral("dd.MM.yyyy"));
    s.allowedUsers = {QStringLiteral("ROSSI")};
    return s;
}

const QString kStatement = QStringLiteral("SELECT 'caff\u00e8' AS A FROM T;");

// The signature line of a signed file put into other bytes, where the signer had put it: what an
// attacker does who edits a signed file and computes its digests again.
QByteArray withSignatureOf(const QByteArray &signedFile, const QByteArray &other)
{
    const qsizetype start = signedFile.indexOf(kPackedSignatureKey);
    const qsizetype end = signedFile.indexOf('\n', start) + 1;
    const qsizetype at = other.indexOf("\nPkStrlSQL=") + 1;
    return other.left(at) + signedFile.mid(start, end - start) + other.mid(at);
}

class PackedSignatureTest : public ::testing::Test {
protected:
    pkqtest::TempFolder tmp;
    QString privateKey = tmp.file(QStringLiteral("firma.pem")), publicKey = tmp.file(QStringLiteral("firma.pub.pem"));
    QString otherPrivate = tmp.file(QStringLiteral("altra.pem")),
            otherPublic = tmp.file(QStringLiteral("altra.pub.pem"));
    QString file = tmp.file(QStringLiteral("q.PkCnn"));
    PackedSignatureSettings saved = packedSignatureSettings();

    void SetUp() override
    {
        tmPackedGenerateKeys(privateKey, publicKey);
        tmPackedGenerateKeys(otherPrivate, otherPublic);
    }
    void TearDown() override { packedSignatureSettings() = saved; }

    int open(const QByteArray &bytes, const QString &user, QString &message)
    {
        pkqtest::writeFile(file, bytes);
        QString stmt;
        QStringList parms;
        return tmPackedOpenConnection(file, user, stmt, parms, message);
    }
};

} // namespace

TEST_F(PackedSignatureTest, KeysAndSignatureLine)
{
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(privateKey).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // the private key is its owner's alone

    tmPackedWriteFile(file, sampleConnection(), kStatement);
    const QByteArray unsigned_ = pkqtest::readFile(file);
    tmPackedSignFile(file, privateKey);
    const QByteArray signed_ = pkqtest::readFile(file);
    // One line more, before the statement marker; without it the bytes are those written.
    EXPECT_EQ(signed_.count('\n'), unsigned_.count('\n') + 1);
    EXPECT_LT(signed_.indexOf("\r\nPkSignature="), signed_.indexOf("PkStrlSQL="));
    EXPECT_EQ(packedSignedBytes(signed_), unsigned_);
    // Signing again replaces the line; a reader that does not know the key gets the same file.
    tmPackedSignFile(file, privateKey);
    EXPECT_EQ(pkqtest::readFile(file).count("PkSignature="), 1);
    QString stmt, message;
    QStringList parms;
    packedSignatureSettings() = PackedSignatureSettings();
    EXPECT_EQ(tmPackedOpenConnection(file, QStringLiteral("ROSSI"), stmt, parms, message), 0);
    EXPECT_EQ(stmt, QStringLiteral("SELECT 'caff\u00e8' AS A FROM T;"));

    // A public key in place of a private one, and a file that is no packed file, are refused.
    EXPECT_THROW(tmPackedSignFile(file, publicKey), PkqError);
    pkqtest::writeFile(tmp.file(QStringLiteral("x.txt")), "niente");
    EXPECT_THROW(tmPackedSignFile(tmp.file(QStringLiteral("x.txt")), privateKey), PkqError);
}

// Each change an attacker can make to a signed file, and each file that is not signed by a trusted
// key: accepted as today without the requirement, refused with it.
TEST_F(PackedSignatureTest, TamperingIsCaughtOnlyByTheSignature)
{
    tmPackedWriteFile(file, sampleConnection(), kStatement);
    tmPackedSignFile(file, privateKey);
    const QByteArray signed_ = pkqtest::readFile(file);
    tmPackedWriteFile(file, sampleConnection(), kStatement);
    const QByteArray unsigned_ = pkqtest::readFile(file);
    tmPackedSignFile(file, otherPrivate);
    const QByteArray otherSigned = pkqtest::readFile(file);

    PackedConnectionSpec later = sampleConnection();
    later.expiry = QStringLiteral("31.12.2999");
    PackedConnectionSpec moreUsers = sampleConnection();
    moreUsers.allowedUsers << QStringLiteral("NERI");
    QByteArray swapped = signed_;
    swapped.replace(QByteArray("caff\xe8"), QByteArray("caff\xe9")); // the digest reads both as "?"

    const QString invalid =
        QStringLiteral("Firma della Packed Query [%1] non valida: file modificato o chiave non riconosciuta.")
            .arg(file);
    const QString missing = QStringLiteral("Packed Query [%1] non firmata: sono ammessi solo file firmati.").arg(file);
    const struct {
        const char *name;
        QByteArray bytes;
        QString user;
        QString messageWhenRequired;
    } cases[] = {
        {"signed and untouched", signed_, QStringLiteral("ROSSI"), QString()},
        {"statement changed, digests computed again",
         withSignatureOf(signed_, tmPackedBuildFile(sampleConnection(), QStringLiteral("DELETE FROM T;"))),
         QStringLiteral("ROSSI"), invalid},
        {"expiry changed, digests computed again", withSignatureOf(signed_, tmPackedBuildFile(later, kStatement)),
         QStringLiteral("ROSSI"), invalid},
        {"user added, digests computed again", withSignatureOf(signed_, tmPackedBuildFile(moreUsers, kStatement)),
         QStringLiteral("NERI"), invalid},
        {"non-ASCII character swapped", swapped, QStringLiteral("ROSSI"), invalid},
        {"not signed", unsigned_, QStringLiteral("ROSSI"), missing},
        {"signed by an untrusted key", otherSigned, QStringLiteral("ROSSI"), invalid},
        {"signature damaged",
         QByteArray(signed_).replace(kPackedSignatureKey, QByteArray(kPackedSignatureKey) + "AAAA"),
         QStringLiteral("ROSSI"), invalid},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString message;
        packedSignatureSettings() = PackedSignatureSettings();
        EXPECT_EQ(open(c.bytes, c.user, message), 0) << message.toStdString();
        packedSignatureSettings() = {publicKey, true};
        EXPECT_EQ(open(c.bytes, c.user, message), c.messageWhenRequired.isEmpty() ? 0 : 99);
        EXPECT_EQ(message, c.messageWhenRequired);
    }

    // Both keys trusted (one file of several PEM blocks): either signature opens.
    pkqtest::writeFile(tmp.file(QStringLiteral("fidate.pem")),
                       pkqtest::readFile(otherPublic) + pkqtest::readFile(publicKey));
    packedSignatureSettings() = {tmp.file(QStringLiteral("fidate.pem")), true};
    QString message;
    EXPECT_EQ(open(signed_, QStringLiteral("ROSSI"), message), 0) << message.toStdString();
    EXPECT_EQ(open(otherSigned, QStringLiteral("ROSSI"), message), 0) << message.toStdString();

    // Without readable trusted keys nothing opens.
    for (const QString &keys : {tmp.file(QStringLiteral("nessuna.pem")), QString(), privateKey}) {
        packedSignatureSettings() = {keys, true};
        EXPECT_EQ(open(signed_, QStringLiteral("ROSSI"), message), 99);
        EXPECT_EQ(
            message,
            QStringLiteral("Chiavi fidate per la firma delle Packed Query [%1] mancanti o non leggibili.").arg(keys));
    }
}

// The requirement holds in the programs: pkqtool keygen, pack --sign-key, verify and run, and an
// unattended run of the desktop program.
TEST_F(PackedSignatureTest, ProgramsRefuseUnsignedFilesWhenRequired)
{
    const QString priv = tmp.file(QStringLiteral("k.pem")), pub = tmp.file(QStringLiteral("k.pub.pem"));
    auto r = pkqtest::runProgram(pkqtest::pkqtoolPath(), {QStringLiteral("keygen"), priv, pub});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const QString sql = tmp.file(QStringLiteral("q.sql"));
    pkqtest::writeFile(sql, "SELECT 1 AS UNO;\n");
    const QString db = tmp.file(QStringLiteral("d.db"));
    pkqtest::writeFile(db, "");
    auto pack = [&](const QString &out, bool sign) {
        QStringList args{QStringLiteral("pack"),       out,
                         QStringLiteral("--sql"),      sql,
                         QStringLiteral("--driver"),   QStringLiteral("SQLITE"),
                         QStringLiteral("--database"), db,
                         QStringLiteral("--expiry"),   QStringLiteral("31.12.2099"),
                         QStringLiteral("--allow"),    QStringLiteral("*ALL")};
        if (sign)
            args << QStringLiteral("--sign-key") << priv;
        const auto p = pkqtest::runProgram(pkqtest::pkqtoolPath(), args);
        ASSERT_EQ(p.exitCode, 0) << p.err.toStdString();
    };
    const QString signedFile = tmp.file(QStringLiteral("firmata.pkq")),
                  plainFile = tmp.file(QStringLiteral("libera.pkq"));
    pack(signedFile, true);
    pack(plainFile, false);

    const QString config = tmp.file(QStringLiteral("c.ini"));
    pkqtest::writeFile(config, ("[GenParm]\r\nnmDirBase=" + tmp.path() + "\r\nnmPackedTrustedKeys=" + pub
                                + "\r\nnmPackedRequireSignature=1\r\n")
                                   .toLocal8Bit());
    const QStringList env{QStringLiteral("CORVINA_PKQ_CONFIG=") + config, QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                          QStringLiteral("DBUS_SESSION_BUS_ADDRESS")};
    const QString refused =
        QStringLiteral("Packed Query [%1] non firmata: sono ammessi solo file firmati.").arg(plainFile);

    r = pkqtest::runProgram(pkqtest::pkqtoolPath(), {QStringLiteral("verify"), signedFile}, {}, env);
    EXPECT_EQ(r.out, QStringLiteral("result=0\nmessage=\n"));
    r = pkqtest::runProgram(pkqtest::pkqtoolPath(), {QStringLiteral("verify"), plainFile}, {}, env);
    EXPECT_EQ(r.out, QStringLiteral("result=99\nmessage=%1\n").arg(refused));

    r = pkqtest::runProgram(pkqtest::pkqtoolPath(), {QStringLiteral("run"), signedFile}, {}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("UNO"))) << r.out.toStdString();
    r = pkqtest::runProgram(pkqtest::pkqtoolPath(), {QStringLiteral("run"), plainFile}, {}, env);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE((r.out + r.err).contains(refused)) << r.out.toStdString() << r.err.toStdString();

    // An unattended run tells the refusal in its end notification (standard error here).
    r = pkqtest::runProgram(pkqtest::corvinaPath(), {plainFile}, {}, env);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(refused)) << r.err.toStdString();
}
