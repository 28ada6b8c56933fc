#pragma once

// A private world for one test: XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_STATE_HOME,
// HOME and TEMP
// point into a fresh temporary folder, restored afterwards. Widget-free: the core's tests use
// it as it is, the front end's fixture builds the window's services on it.

#include "settingsstore.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>
#include <map>
#include <memory>
#include <optional>

namespace corvanta::test {

class PrivateWorld
{
public:
    PrivateWorld()
    {
        if (!m_dir.isValid())
            qFatal("Cannot make a temporary folder: %s", qUtf8Printable(m_dir.errorString()));
        const QDir root(m_dir.path());
        for (const char* sub : {"config", "cache", "data", "home", "temp"})
            if (!root.mkpath(QString::fromLatin1(sub)))
                qFatal("Cannot make the folder %s below %s", sub, qUtf8Printable(root.path()));
        setEnv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")));
        setEnv("XDG_CACHE_HOME", root.filePath(QStringLiteral("cache")));
        setEnv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")));
        setEnv("XDG_STATE_HOME", root.filePath(QStringLiteral("state")));
        setEnv("HOME", root.filePath(QStringLiteral("home")));
        setEnv("TEMP", root.filePath(QStringLiteral("temp")));
        temporaryFolder = root.filePath(QStringLiteral("temp"));
    }

    ~PrivateWorld()
    {
        for (const auto& [name, value] : m_savedEnv) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }

    PrivateWorld(const PrivateWorld&) = delete;
    PrivateWorld& operator=(const PrivateWorld&) = delete;

    QString root() const { return m_dir.path(); }

    // TEMP's folder at first; a test may point it elsewhere (the window is given this one).
    QString temporaryFolder;

    // The path of name inside the temporary folder.
    QString tempPath(const QString& name) const { return temporaryFolder + u'/' + name; }

    // The settings file in this world's configuration folder, made on first use.
    core::SettingsStore& settings()
    {
        if (!m_settings)
            m_settings = std::make_unique<core::SettingsStore>();
        return *m_settings;
    }

private:
    void setEnv(const char* name, const QString& value)
    {
        if (m_savedEnv.find(name) == m_savedEnv.end())
            m_savedEnv[name] = qEnvironmentVariableIsSet(name)
                                   ? std::optional<QByteArray>(qgetenv(name))
                                   : std::nullopt;
        qputenv(name, value.toUtf8());
    }

    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_savedEnv;
    std::unique_ptr<core::SettingsStore> m_settings;
};

} // namespace corvanta::test
