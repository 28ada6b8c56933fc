/*
 * Reads a skin from a file, has Qt parse it on trial, and hands it to a window. loadSkin works on
 * local values and stores the text only after its last check, so a throw on the way changes
 * nothing; applyToWindow uses that stored text and refuses to run before it exists. The trial
 * parse swaps the process-wide message handler and talks to it through two globals, so two loads
 * must not overlap.
 */
#include "skinframework.h"

#include "runtimeerror.h"

#include <QFile>
#include <QStringDecoder>
#include <QWidget>

namespace corvanta::frontend {

namespace {

// Qt parses a style sheet only when it polishes a widget, and reports a sheet it cannot parse
// with a warning rather than an error. So a throw-away widget is polished with the sheet while
// the warning is caught.
QtMessageHandler g_previousHandler = nullptr;
// Global because a Qt message handler is a plain function with no argument for the caller's own
// state.
bool g_parseFailed = false;

void catchParseWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Could not parse")))
        g_parseFailed = true;
    else if (g_previousHandler)
        g_previousHandler(type, context, message);
}

bool qtCanParse(const QString& styleSheet)
{
    g_parseFailed = false;
    g_previousHandler = qInstallMessageHandler(catchParseWarning);
    {
        QWidget probe;
        probe.setStyleSheet(styleSheet);
        // Forces the polish while the handler is installed; otherwise it would wait until the
        // widget is shown, which never happens here.
        probe.ensurePolished();
    }
    qInstallMessageHandler(g_previousHandler);
    g_previousHandler = nullptr;
    return !g_parseFailed;
}

} // namespace

SkinFramework::SkinFramework(QObject* parent) : QObject(parent) {}

void SkinFramework::loadSkin(const QString& path, const QString& iniFileName)
{
    if (!iniFileName.isEmpty())
        throw core::RuntimeError(
            QStringLiteral("The skin \"%1\" has no part named \"%2\"").arg(path, iniFileName));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw core::RuntimeError(
            QStringLiteral("Cannot load the skin \"%1\": %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll returns what it got even when a read fails partway, so a cut-off sheet could
    // otherwise pass as whole.
    if (file.error() != QFileDevice::NoError)
        throw core::RuntimeError(
            QStringLiteral("Cannot load the skin \"%1\": %2").arg(path, file.errorString()));

    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    // A zero character is valid UTF-8, so the decoder lets it through and it needs a test of its
    // own.
    if (utf8.hasError() || text.contains(QChar(0)))
        throw core::RuntimeError(
            QStringLiteral("Cannot load the skin \"%1\": it is not a style sheet (not UTF-8 text)")
                .arg(path));
    if (!qtCanParse(text))
        throw core::RuntimeError(
            QStringLiteral("Cannot load the skin \"%1\": it is not a style sheet Qt can read")
                .arg(path));

    m_styleSheet = text;
    m_loaded = true;
}

void SkinFramework::applyToWindow(QWidget* window)
{
    if (!window)
        throw core::RuntimeError(QStringLiteral("No window to apply the skin to"));
    if (!m_loaded)
        throw core::RuntimeError(QStringLiteral("No skin is loaded"));
    // The bits start at 0: until setApplyOptions sets ApplyColors, the call succeeds without
    // touching the window.
    if (m_applyOptions & ApplyColors)
        window->setStyleSheet(m_styleSheet);
}

} // namespace corvanta::frontend
