// Every input kept from fuzzing (tests/fuzz/corpus) runs through the fuzz target's calls here too,
// so that the normal test run catches a return of what the fuzzer once found.
#include "../fuzz/fuzz_sqltext.cpp"

#include "testsupport.h"

#include <gtest/gtest.h>

TEST(FuzzCorpus, EveryKeptInputRunsQuickly)
{
    pkqtest::replayFuzzCorpus(QStringLiteral("corpus"), LLVMFuzzerTestOneInput);
}
