#include "frontendfixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace corvanta::test {

FrontendFixture::FrontendFixture()
{
    QDir root(m_dir.path());
    for (const char* sub : {"config", "cache", "data", "home", "temp", "app"})
        root.mkpath(QString::fromLatin1(sub));
    setEnv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")));
    setEnv("XDG_CACHE_HOME", root.filePath(QStringLiteral("cache")));
    setEnv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")));
    setEnv("HOME", root.filePath(QStringLiteral("home")));
    setEnv("TEMP", root.filePath(QStringLiteral("temp")));
    temporaryFolder = root.filePath(QStringLiteral("temp"));
    applicationFolder = root.filePath(QStringLiteral("app"));
}

FrontendFixture::~FrontendFixture()
{
    for (const auto& [name, value] : m_savedEnv) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

void FrontendFixture::setEnv(const char* name, const QString& value)
{
    if (m_savedEnv.find(name) == m_savedEnv.end())
        m_savedEnv[name] = qEnvironmentVariableIsSet(name)
                               ? std::optional<QByteArray>(qgetenv(name))
                               : std::nullopt;
    qputenv(name, value.toUtf8());
}

SettingsStore& FrontendFixture::settings()
{
    if (!m_settings)
        m_settings = std::make_unique<SettingsStore>();
    return *m_settings;
}

MainWindowServices FrontendFixture::services()
{
    return MainWindowServices{
        .settings = settings(),
        .messageBoxes = messageBoxes,
        .launcher = launcher,
        .trayShell = &trayShell,
        .temporaryFolder = temporaryFolder,
        .applicationFolder = applicationFolder,
        .random = [this](int, int) { return randomDraw; },
        .clock = [] { return QDateTime(QDate(2016, 11, 3), QTime(14, 5, 9)); },
        .endProgram = [this] { ++endProgramCalls; },
    };
}

std::unique_ptr<MainWindow> FrontendFixture::makeForm()
{
    return std::make_unique<MainWindow>(services());
}

QString FrontendFixture::tempPath(const QString& name) const
{
    return temporaryFolder + u'/' + name;
}

QString FrontendFixture::makeWatchedFolder() const
{
    const QString folder = root() + QStringLiteral("/in");
    if (!QDir().mkpath(folder))
        qFatal("Cannot make the folder %s", qUtf8Printable(folder));
    return folder;
}

} // namespace corvanta::test
