#include "testregistry.h"

#include <QApplication>

// test_frontend [TestClass] [QTest options and functions]
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    return corvanta::test::runTestClasses(app.arguments());
}
