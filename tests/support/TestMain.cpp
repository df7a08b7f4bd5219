/*
 * Runs the tests without Qt and gives LeakSanitizer the list of library leaks to ignore.
 */
#include <gtest/gtest.h>

#include "SanitizerDefaults.h"

extern "C" const char* __lsan_default_suppressions()
{
    return OrvalisLsanSuppressions();
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
