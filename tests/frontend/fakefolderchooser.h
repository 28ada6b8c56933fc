#pragma once

// A folder chooser that answers from a queue and records how it was asked.

#include "folderchooser.h"

#include <QList>
#include <QString>

class QWidget;

namespace corvanta::test {

class QueuedFolderChooser final : public frontend::FolderChooser
{
public:
    struct Request
    {
        QWidget* owner;
        QString title;
        QString current;
    };
    QList<Request> asked;
    // Answers given in turn; without one the user cancels (empty text).
    QList<QString> answers;

    QString browseForFolder(QWidget* owner, const QString& title, const QString& current) override
    {
        asked.append({owner, title, current});
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
};

} // namespace corvanta::test
