// Options and commands: each option is stored the moment its control changes.

#include "form1.h"
#include "settingsstore.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

namespace corvanta {

namespace {

// These handlers show no error report; a store that cannot be written is only logged.
void store(SettingsStore& settings, const QString& key, const QString& value)
{
    if (!settings.setValue(key, value))
        qWarning("Cannot store the setting \"%s\" in %s", qUtf8Printable(key),
                 qUtf8Printable(settings.filePath()));
}

QString onOff(bool checked)
{
    return checked ? QStringLiteral("On") : QStringLiteral("Off");
}

} // namespace

void Form1::Option1_Click()
{
    store(m_services.settings, settingkeys::kOption, QStringLiteral("1"));
}

void Form1::Option2_Click()
{
    store(m_services.settings, settingkeys::kOption, QStringLiteral("2"));
}

void Form1::Text1_Change()
{
    store(m_services.settings, settingkeys::kFolders, Text1->text());
}

void Form1::Text1_GotFocus()
{
    // Select the whole folder text: not built yet.
}

void Form1::IncludeSubDirCheck_Click()
{
    store(m_services.settings, settingkeys::kSub,
          IncludeSubDirCheck->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void Form1::Check8_Click()
{
    store(m_services.settings, settingkeys::kMinimized, onOff(Check8->isChecked()));
}

void Form1::Check5_Click()
{
    // Restoring the box at start-up must neither store the setting nor register the program.
    if (IsLoading)
        return;
    // Start-up registration: not built yet.
}

void Form1::PushButton1_Click()
{
    // Folder chooser: not built yet.
}

void Form1::PushButton2_Click()
{
    // Help message: not built yet.
}

void Form1::PushButton4_Click()
{
    // View Log: not built yet.
}

void Form1::PushButton5_Click()
{
    // Sample folder: not built yet.
}

void Form1::PushButton6_Click()
{
    // Clear List: not built yet.
}

} // namespace corvanta
