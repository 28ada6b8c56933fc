#pragma once

// The user's stored choices, read and written through the rows of the settings table alone,
// so the window and the program without a window can never read the same file differently.
// Values are read from the store each time (the store reads the file once).

#include "monitoroptions.h"
#include "settingsstore.h"
#include "settingstable.h"

#include <QList>
#include <QString>

namespace corvanta::core {

// A stored value as read, and why it could not be read as stored (empty when it could). A
// value that cannot be read gives the default, so every reader goes on alike.
template <typename T> struct StoredValue
{
    T value;
    QString problem;
};

// A stored value that could not be read, for the reader to tell in its own way.
struct SettingProblem
{
    QString key;
    QString text;
};

class StoredChoices
{
public:
    explicit StoredChoices(SettingsStore& store) : m_store(store) {}

    // Any one row: its value, absent its default; a text that cannot be read gives the default
    // too, with the row's reason where it has one.
    template <typename T> StoredValue<T> read(const Setting<T>& setting) const
    {
        if (!m_store.contains(setting.key))
            return {setting.defaultValue, {}};
        const QString text = m_store.value(setting.key);
        if (std::optional<T> value = setting.parse(text))
            return {std::move(*value), {}};
        return {setting.defaultValue,
                setting.problem ? setting.problem(setting.key, filePath(), text) : QString()};
    }
    template <typename T> T value(const Setting<T>& setting) const { return read(setting).value; }
    // Stores and writes through at once; false when the file could not be written.
    template <typename T> bool write(const Setting<T>& setting, const T& value)
    {
        return m_store.setValue(setting.key, setting.write(value));
    }

    // "Folders"; absent: fallback (the desktop folder).
    bool hasFolder() const;
    QString folder(const QString& fallback = {}) const;

    // "Option", or IntoOtherFolder where "Extract Into" is on. Choosing IntoOtherFolder turns
    // "Extract Into" on and leaves "Option" as it was; either other turns it off.
    ExtractionMode extractionMode() const;
    bool setExtractionMode(ExtractionMode mode);

    // "Scan" and "ScanInterval" together.
    ScanChoice scan(QList<SettingProblem>* problems) const;

    // Everything the monitor works by, as stored: no folder when none is stored. A value that
    // cannot be read gives its default and is named in problems.
    MonitorOptions monitorOptions(QList<SettingProblem>* problems) const;

    // Where a store that failed could not write, for its message.
    QString filePath() const { return m_store.filePath(); }

private:
    template <typename T>
    T valueTold(const Setting<T>& setting, QList<SettingProblem>* problems) const
    {
        StoredValue<T> stored = read(setting);
        if (!stored.problem.isEmpty() && problems)
            problems->append({setting.key, stored.problem});
        return std::move(stored.value);
    }

    SettingsStore& m_store;
};

} // namespace corvanta::core
