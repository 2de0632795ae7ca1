// Every input kept from fuzzing (tests/fuzz/corpus) runs through the fuzz target's calls here too,
// so that the normal test run catches a return of what the fuzzer once found.
#include "../fuzz/fuzz_sqltext.cpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

TEST(FuzzCorpus, EveryKeptInputRunsQuickly)
{
    const QDir dir(QStringLiteral(PKQ_SOURCE_DIR "/tests/fuzz/corpus"));
    const QStringList files = dir.entryList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString &name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray data = f.readAll();
        QElapsedTimer t;
        t.start();
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
        EXPECT_LT(t.elapsed(), 5000) << name.toStdString();
    }
}
