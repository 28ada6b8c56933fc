#pragma once

// Test classes register themselves by name; main() runs the one asked for, or all.

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>

namespace corvanta::test {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

std::map<QString, TestFactory>& testClasses();

struct TestRegistration
{
    TestRegistration(const char* name, TestFactory factory);
};

} // namespace corvanta::test

#define CORVANTA_TEST_CLASS(Class)                                                                 \
    static const corvanta::test::TestRegistration registration##Class(                             \
        #Class, [] { return std::make_unique<Class>(); });
