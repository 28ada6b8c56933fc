#pragma once

// Recording stand-ins for the seams that need a person or a desktop.

#include "desktoplauncher.h"
#include "errorreport.h"
#include "messageboxes.h"

#include <QList>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <utility>

namespace corvanta::test {

class RecordingMessageBoxes final : public frontend::MessageBoxes
{
public:
    QList<frontend::MessageBoxRequest> shown;
    // Answers given in turn; without one, a box offering only OK is answered OK.
    QList<QMessageBox::StandardButton> answers;
    // Runs while a box is "open", as a person would take their time to read it.
    std::function<void()> whileOpen;

    QMessageBox::StandardButton show(const frontend::MessageBoxRequest& request) override
    {
        shown.append(request);
        if (whileOpen)
            whileOpen();
        if (!answers.isEmpty())
            return answers.takeFirst();
        return request.buttons == QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::NoButton;
    }

    // Error reports stay open until closeErrorReports(), as a person leaves a box open.
    bool keepErrorReportsOpen = false;
    QStringList openReports;
    void closeErrorReports()
    {
        for (const QString& text : std::exchange(openReports, {}))
            errorReportClosed(text);
    }

    QStringList errorReports() const
    {
        QStringList texts;
        for (const auto& request : shown)
            if (request.caption == core::kErrorReportCaption)
                texts.append(request.text);
        return texts;
    }

protected:
    void openErrorReport(const QString& caption, const QString& text) override
    {
        show({QMessageBox::Warning, caption, text, QMessageBox::Ok});
        openReports.append(text);
        if (!keepErrorReportsOpen)
            closeErrorReports();
    }
};

class RecordingLauncher final : public frontend::DesktopLauncher
{
public:
    QList<QUrl> opened;
    bool succeeds = true;

    bool open(const QUrl& url) override
    {
        opened.append(url);
        if (!succeeds)
            m_failureReason = QStringLiteral("no program opens it in this test");
        return succeeds;
    }
};

} // namespace corvanta::test
