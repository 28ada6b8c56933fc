/*
 * Keeps the name-to-factory map in a function-local static, so registrations made during static
 * initialization find it constructed.
 */
#include "testregistry.h"

namespace corvanta::test {

std::map<QString, TestFactory>& testClasses()
{
    static std::map<QString, TestFactory> classes;
    return classes;
}

TestRegistration::TestRegistration(const char* name, TestFactory factory)
{
    testClasses().emplace(QString::fromLatin1(name), std::move(factory));
}

} // namespace corvanta::test
