#pragma once

// Asks for the password of one encrypted archive: masked, with "Remember this password".
// Shown with open(), so nothing waits for it. OK hands the answer on (passwordEntered) and
// keeps the dialog open, its field locked, until the try ends: a wrong password is said under
// the field, for another go.

#include <QByteArray>
#include <QDialog>
#include <QString>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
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
    // Whether a password handed on is being tried.
    bool isTrying() const { return m_trying; }
    // The try ended: it did not open the archive. Unlocks the field for another password.
    void showWrongPassword();
    // A line under the field, such as why a password cannot be remembered; empty hides it.
    void showNote(const QString& text);

signals:
    void passwordEntered(const QByteArray& password, bool remember);

private:
    QString m_archive;
    QLineEdit* m_field = nullptr;
    QCheckBox* m_remember = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QLabel* m_problem = nullptr;
    QLabel* m_note = nullptr;
    bool m_trying = false;

    void setTrying(bool trying);
};

} // namespace corvanta::frontend
