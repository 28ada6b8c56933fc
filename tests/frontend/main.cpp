#include "testregistry.h"

#include <QApplication>
#include <QTest>
#include <cstdio>

// test_frontend [TestClass] [QTest options and functions]
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QStringList arguments = app.arguments();
    const auto& classes = corvanta::test::testClasses();

    QString only;
    if (arguments.size() > 1 && !arguments.at(1).startsWith(u'-')) {
        only = arguments.takeAt(1);
        if (classes.find(only) == classes.end()) {
            std::fprintf(stderr, "No test class %s. Classes:\n", qPrintable(only));
            for (const auto& entry : classes)
                std::fprintf(stderr, "  %s\n", qPrintable(entry.first));
            return 2;
        }
    }

    int failures = 0;
    for (const auto& [name, factory] : classes) {
        if (!only.isEmpty() && name != only)
            continue;
        const std::unique_ptr<QObject> testObject = factory();
        failures += QTest::qExec(testObject.get(), arguments);
    }
    return failures;
}
