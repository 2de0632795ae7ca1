// Every input kept for the host conversions' fuzz target (tests/fuzz/corpus_host) runs through the
// fuzz target's calls here too, so that the normal test run catches a return of what the fuzzer
// once found.
#include "../fuzz/fuzz_host.cpp"

#include "testsupport.h"

#include <QDir>
#include <gtest/gtest.h>

TEST(HostFuzzCorpus, EveryKeptInputRunsQuickly)
{
    pkqtest::replayFuzzCorpus(QStringLiteral("corpus_host"), LLVMFuzzerTestOneInput);
    // the target's work files
    QDir temp(QDir::tempPath());
    for (const QString &work : temp.entryList({QStringLiteral("fuzz_host_%1_*").arg(::getpid())}, QDir::Files))
        temp.remove(work);
}
