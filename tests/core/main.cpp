#include "testregistry.h"

#include <QCoreApplication>

// test_core [TestClass] [QTest options and functions]; no Qt Gui, so no screen either.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    return corvanta::test::runTestClasses(app.arguments());
}
