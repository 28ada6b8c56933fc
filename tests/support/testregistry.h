#pragma once

// Test classes register themselves by name, so one executable carries several; its main()
// makes the application object and runs the class named in argv[1], or all of them.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTest>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace corvanta::test {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

inline std::map<QString, TestFactory>& testClasses()
{
    static std::map<QString, TestFactory> classes;
    return classes;
}

struct TestRegistration
{
    TestRegistration(const char* name, TestFactory factory)
    {
        testClasses().emplace(QString::fromLatin1(name), std::move(factory));
    }
};

// arguments: program [TestClass] [QTest options and functions]. The number of failed tests,
// or 2 for a class that is not there.
inline int runTestClasses(QStringList arguments)
{
    const auto& classes = testClasses();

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

} // namespace corvanta::test

#define CORVANTA_TEST_CLASS(Class)                                                                 \
    static const corvanta::test::TestRegistration registration##Class(                             \
        #Class, [] { return std::make_unique<Class>(); });
