#include "notifier.h"

#include "extractionfailure.h"
#include "notificationbatch.h"
#include "product.h"
#include "trayiconcontrol.h"

#include <QFileInfo>

namespace corvanta::frontend {

namespace {

const QString kOpenFolder = QStringLiteral("open-folder");
const QString kShowArchive = QStringLiteral("show-archive");
const QString kEnterPassword = QStringLiteral("enter-password");

// Enough for every notification a desktop still shows; older ones lose their buttons' meaning.
constexpr std::size_t kNotifiedKept = 256;

tray::TrayNotification notificationOf(const QString& text, bool failure)
{
    tray::TrayNotification notification;
    notification.title = core::kProductName;
    notification.text = text;
    notification.failure = failure;
    notification.timeoutMs = unsigned(core::Monitor::kBalloonSeconds) * 1000u;
    return notification;
}

} // namespace

Notifier::Notifier(tray::TrayIconControl* trayIcon, std::function<QDateTime()> clock,
                   QObject* parent)
    : QObject(parent), m_trayIcon(trayIcon),
      m_batch(new core::NotificationBatch(std::move(clock), this))
{
    connect(m_batch, &core::NotificationBatch::showOne, this, &Notifier::showOne);
    connect(m_batch, &core::NotificationBatch::showSummary, this, &Notifier::showSummary);
    connect(m_trayIcon, &tray::TrayIconControl::notificationActivated, this,
            &Notifier::onActivated);
}

Notifier::~Notifier() = default;

void Notifier::notifyExtraction(const core::ExtractionOutcome& outcome)
{
    m_batch->add(outcome);
}

void Notifier::showNotice(const QString& message, Notice notice)
{
    m_trayIcon->showBalloon(message, core::kProductName, core::Monitor::kBalloonSeconds, false,
                            notice == Notice::Failure ? tray::NiifError : tray::NiifInfo);
}

void Notifier::showHintOnce(const QString& text, int seconds)
{
    m_trayIcon->showBalloon(text, core::kProductName, seconds, true);
}

void Notifier::showOne(const core::ExtractionOutcome& outcome)
{
    // What a click opens: what was extracted; after a failure that left nothing, the folder
    // holding the archive.
    NotifiedArchive notified;
    notified.archive = outcome.archive;
    notified.folder = outcome.ok || QFileInfo(outcome.destination).isDir()
                          ? outcome.destination
                          : QFileInfo(outcome.archive).absolutePath();
    // The row's rule: a password can help only where the archive takes one.
    notified.wantsPassword = core::wantsPassword(outcome);
    // Its log line, and where the files went.
    tray::TrayNotification notification =
        notificationOf(core::notificationText(outcome), !outcome.ok);
    notification.actions = {{kOpenFolder, QStringLiteral("Open folder")}};
    if (!outcome.ok)
        notification.actions.append({kShowArchive, QStringLiteral("Show archive")});
    if (notified.wantsPassword)
        notification.actions.append(
            {kEnterPassword, QStringLiteral("Enter password") + QChar(0x2026)});
    const quint64 tag = m_nextTag++;
    m_notified[tag] = notified;
    while (m_notified.size() > kNotifiedKept)
        m_notified.erase(m_notified.begin());
    m_trayIcon->showNotification(tag, notification);
}

void Notifier::showSummary(const QString& text, int succeeded, int failed)
{
    Q_UNUSED(succeeded);
    const quint64 tag = m_nextTag++;
    // A click on the summary brings the window with its rows.
    m_notified[tag] = NotifiedArchive{};
    m_trayIcon->showNotification(tag, notificationOf(text, failed > 0));
}

void Notifier::onActivated(quint64 tag, const QString& actionKey)
{
    const auto found = m_notified.find(tag);
    if (found == m_notified.end())
        return;
    const NotifiedArchive notified = found->second;
    if (notified.archive.isEmpty()) {
        emit windowRequested();
        return;
    }
    if (actionKey == tray::kDefaultAction || actionKey == kOpenFolder)
        emit openFolderRequested(notified.folder);
    else if (actionKey == kShowArchive)
        emit showArchiveRequested(notified.archive);
    else if (actionKey == kEnterPassword && notified.wantsPassword)
        emit passwordRequested(notified.archive);
}

} // namespace corvanta::frontend
