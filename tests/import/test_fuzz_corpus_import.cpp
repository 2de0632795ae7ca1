// Every input kept for the import splitters' fuzz target (tests/fuzz/corpus_import) runs through
// the target's calls here too, so that the normal test run catches a return of what the fuzzer
// once found.
#define PKQ_FUZZ_REPLAY
#include "../fuzz/fuzz_import.cpp"

#include "testsupport.h"

#include <gtest/gtest.h>

TEST(ImportFuzzCorpus, EveryKeptInputRunsQuickly)
{
    pkqtest::replayFuzzCorpus(QStringLiteral("corpus_import"), pkqfuzz::fuzzImportSplitters);
}
