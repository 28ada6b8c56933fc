#pragma once

// Asks for the password of one encrypted archive: masked, with "Remember this password".
// Shown with open(), so nothing waits for it; accepted() hands the answer on.

#include <QByteArray>
#include <QDialog>
#include <QString>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;

namespace corvanta::frontend {

class PasswordDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PasswordDialog(QWidget* parent = nullptr);

    // Asks afresh for archive: an empty field, the box unchecked.
    void ask(const QString& archive);
    QString archive() const { return m_archive; }
    // What was typed, as UTF-8.
    QByteArray password() const;
    bool rememberPassword() const;
    // Clears the field, so that the typed password stays nowhere in the window.
    void forget();

private:
    QString m_archive;
    QLineEdit* m_field = nullptr;
    QCheckBox* m_remember = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

} // namespace corvanta::frontend
