#include <gtest/gtest.h>
#include <QApplication>

#include "SanitizerDefaults.h"

extern "C" const char* __lsan_default_suppressions()
{
    return OrvalisLsanSuppressions();
}

// Widget tests never need a display: the offscreen platform is chosen here, before Qt starts.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
