#include "passworddialog.h"

#include "product.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvanta::frontend {

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("passwordDialog"));
    setWindowTitle(QStringLiteral("Enter password"));
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(this);
    prompt->setObjectName(QStringLiteral("passwordPrompt"));
    prompt->setWordWrap(true);
    layout->addWidget(prompt);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("passwordField"));
    m_field->setEchoMode(QLineEdit::Password);
    // No completion, no undo history and no drag out of a password.
    m_field->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_field->setDragEnabled(false);
    prompt->setBuddy(m_field);
    layout->addWidget(m_field);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("passwordProblem"));
    m_problem->hide();
    layout->addWidget(m_problem);
    m_remember = new QCheckBox(QStringLiteral("Remember this password"), this);
    m_remember->setObjectName(QStringLiteral("rememberPassword"));
    layout->addWidget(m_remember);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("passwordNote"));
    m_note->setWordWrap(true);
    m_note->hide();
    layout->addWidget(m_note);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] {
        const QByteArray typed = password();
        const bool remember = rememberPassword();
        forget();
        m_problem->hide();
        setTrying(true);
        emit passwordEntered(typed, remember);
    });
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.isEmpty() && !m_trying);
    });
    connect(this, &QDialog::finished, this, [this] {
        forget();
        setTrying(false);
    });
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
}

void PasswordDialog::ask(const QString& archive)
{
    m_archive = archive;
    forget();
    m_remember->setChecked(false);
    m_problem->hide();
    showNote({});
    setTrying(false);
    findChild<QLabel*>(QStringLiteral("passwordPrompt"))
        ->setText(QStringLiteral("%1 is encrypted. Enter its password:")
                      .arg(QFileInfo(archive).fileName()));
    setToolTip(archive);
    m_field->setFocus();
}

QByteArray PasswordDialog::password() const
{
    // The result is a separate copy, which a later forget() does not clear.
    return m_field->text().toUtf8();
}

bool PasswordDialog::rememberPassword() const
{
    return m_remember->isChecked();
}

void PasswordDialog::forget()
{
    m_field->clear();
}

void PasswordDialog::setTrying(bool trying)
{
    m_trying = trying;
    m_field->setEnabled(!trying);
    m_remember->setEnabled(!trying);
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!trying && !m_field->text().isEmpty());
}

void PasswordDialog::showWrongPassword()
{
    setTrying(false);
    m_problem->setText(QStringLiteral("Wrong password"));
    m_problem->show();
    m_field->setFocus();
}

void PasswordDialog::showNote(const QString& text)
{
    m_note->setText(text);
    m_note->setVisible(!text.isEmpty());
}

} // namespace corvanta::frontend
