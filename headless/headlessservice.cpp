#include "headlessservice.h"

#include "exchangefiles.h"
#include "filehelpers.h"
#include "helperprograms.h"
#include "instancelock.h"
#include "keychainpasswords.h"
#include "monitor.h"
#include "monitoringstate.h"
#include "monitoroptions.h"
#include "passwordfile.h"
#include "settingsstore.h"
#include "settingstable.h"
#include "storedchoices.h"
#include "terminationrequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLockFile>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace corvanta::headless {

namespace {

void tell(const QString& line)
{
    std::fprintf(stderr, "corvanta-archive-watch: %s\n", qUtf8Printable(line));
    std::fflush(stderr);
}

// A choice that cannot work together with another: its line and where to read more, as for
// any other mistake on the command line.
void tellBadChoice(const QString& line)
{
    std::fprintf(stderr,
                 "corvanta-archive-watch --headless: %s\n"
                 "Try 'corvanta-archive-watch --headless --help' for more information.\n",
                 qUtf8Printable(line));
    std::fflush(stderr);
}

QString modeText(core::ExtractionMode mode, const QString& otherFolder)
{
    switch (mode) {
    case core::ExtractionMode::InFolder:
        return QStringLiteral("into each archive's folder");
    case core::ExtractionMode::IntoOtherFolder:
        return QStringLiteral("into a new subfolder per archive in %1").arg(otherFolder);
    default:
        return QStringLiteral("into a new subfolder per archive");
    }
}

// "A", "A and B", "A, B and C".
QString foldersText(const QStringList& folders)
{
    if (folders.size() < 2)
        return folders.value(0);
    return folders.mid(0, folders.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           folders.constLast();
}

// The stored choices, each that cannot be read told, and each one given on the command line
// in its place.
core::MonitorOptions choose(const HeadlessOptions& options, const core::StoredChoices& stored)
{
    QList<core::SettingProblem> problems;
    core::MonitorOptions choices = stored.monitorOptions(&problems);
    for (const core::SettingProblem& problem : std::as_const(problems)) {
        if (problem.key == core::settings::kSub.key) {
            if (!options.includeSubfolders)
                tell(QStringLiteral("the stored choice Sub cannot be read (%1); its subfolders "
                                    "are watched too")
                         .arg(problem.text));
        } else {
            tell(problem.text);
        }
    }
    return givenOver(options, std::move(choices));
}

// Finds (or on Windows writes out) the helpers as the window does. A helper that cannot be
// used is told in one line; false when any cannot, since nothing works without both.
bool useHelpers(core::Monitor& monitor, const QString& temporaryFolder)
{
    bool allUsable = true;
    for (const core::HelperProgram& helper :
         core::prepareHelpers(QCoreApplication::applicationDirPath(), temporaryFolder)) {
        if (!helper.problem.isEmpty()) {
            tell(helper.problem);
            allUsable = false;
        }
        monitor.setHelper(helper);
    }
    return allUsable;
}

// The passwords to try: those of --password-file, else those remembered in the secret store
// where the session has one, else none. Null (the reason told) for a file that is refused.
std::unique_ptr<core::PasswordSource> passwordSource(const HeadlessOptions& options)
{
    if (options.passwordFile) {
        core::PasswordFile file = core::readPasswordFile(*options.passwordFile);
        if (!file.refusal.isEmpty()) {
            tell(file.refusal);
            return nullptr;
        }
        auto list = std::make_unique<core::PasswordList>(file.passwords);
        core::wipePasswords(file.passwords);
        return list;
    }
    if (core::secretStoreAvailable()) {
        auto store = std::make_unique<core::KeychainPasswords>();
        QObject::connect(store.get(), &core::KeychainPasswords::problem, store.get(),
                         [](const QString& reason) { tell(reason); });
        store->load();
        return store;
    }
    return std::make_unique<core::PasswordList>();
}

} // namespace

QByteArray outcomeJson(const core::ExtractionOutcome& outcome)
{
    const QDateTime when = outcome.finishedAt.toOffsetFromUtc(outcome.finishedAt.offsetFromUtc());
    const QJsonObject object{
        {QStringLiteral("archive"), outcome.archive},
        {QStringLiteral("destination"), outcome.destination},
        {QStringLiteral("ok"), outcome.ok},
        {QStringLiteral("reason"), outcome.ok ? QJsonValue() : QJsonValue(outcome.reason)},
        {QStringLiteral("time"), when.toString(Qt::ISODate)},
        {QStringLiteral("files"),
         outcome.fileCount < 0 ? QJsonValue() : QJsonValue(outcome.fileCount)},
        {QStringLiteral("bytes"),
         outcome.byteCount < 0 ? QJsonValue() : QJsonValue(outcome.byteCount)},
        {QStringLiteral("trashed"), outcome.trashed},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

HeadlessExit runHeadless(const HeadlessOptions& options, const QString& temporaryFolder,
                         core::SettingsStore& settings)
{
    if (!QFileInfo(temporaryFolder).isDir()) {
        tell(QStringLiteral("the temporary folder %1 does not exist").arg(temporaryFolder));
        return HeadlessExit::CannotPrepare;
    }
    // The window takes the same lock: a second copy of either kind leaves the first's files
    // alone.
    QLockFile lock(QDir(temporaryFolder).filePath(core::instanceLockFileName()));
    lock.setStaleLockTime(0); // a lock left by a killed copy names a process that is gone
    if (!lock.tryLock(0)) {
        if (lock.error() == QLockFile::LockFailedError) {
            qint64 processId = 0;
            QString host, application;
            lock.getLockInfo(&processId, &host, &application);
            tell(QStringLiteral("already running for %1 (process %2); this copy does not start")
                     .arg(temporaryFolder, QString::number(processId)));
            return HeadlessExit::AlreadyRunning;
        }
        tell(QStringLiteral("cannot lock %1: another copy may run on the same files")
                 .arg(lock.fileName()));
    }

    core::StoredChoices stored(settings);
    const core::MonitorOptions choices = choose(options, stored);
    if (choices.folders.isEmpty()) {
        tell(QStringLiteral("no folder to watch: give --folder DIR (with --save to keep it) or "
                            "choose one in the window"));
        return HeadlessExit::FolderUnusable;
    }
    for (const QString& folder : std::as_const(choices.folders)) {
        // The watch list holds one folder per line: such a name would be watched as another.
        if (const QString refusal = core::folderNameRefusal(folder); !refusal.isEmpty()) {
            tell(refusal);
            return HeadlessExit::FolderUnusable;
        }
        if (!core::folderExists(folder)) {
            tell(QStringLiteral("the folder %1 does not exist").arg(folder));
            return HeadlessExit::FolderUnusable;
        }
        // The watcher would end at once, and a restart would find it the same.
        if (const QString problem = core::folderReadProblem(folder); !problem.isEmpty()) {
            tell(QStringLiteral("the folder %1 cannot be read (%2): this user needs read and "
                                "search permission on it")
                     .arg(folder, problem));
            return HeadlessExit::FolderUnreadable;
        }
    }
    // An archive in a folder watched twice over would be extracted twice.
    if (choices.includeSubfolders) {
        for (const QString& outer : std::as_const(choices.folders)) {
            for (const QString& inner : std::as_const(choices.folders)) {
                if (inner != outer && inner.startsWith(outer + u'/')) {
                    tell(QStringLiteral("the folder %1 lies inside %2, which is watched with its "
                                        "subfolders: give one of them, or --no-subfolders")
                             .arg(inner, outer));
                    return HeadlessExit::FolderUnusable;
                }
            }
        }
    }
    // Extracting inside the watched tree would extract what it extracted, again and again. A
    // folder that is missing or cannot be written would fail every archive.
    if (choices.mode == core::ExtractionMode::IntoOtherFolder) {
        for (const QString& watched : std::as_const(choices.folders)) {
            if (const QString refusal = core::otherFolderRefusal(choices.otherFolder, watched);
                !refusal.isEmpty()) {
                tellBadChoice(refusal);
                return HeadlessExit::BadCommandLine;
            }
        }
        if (choices.otherFolder.isEmpty()) {
            tellBadChoice(QStringLiteral("no folder to extract into: give --extract-into DIR"));
            return HeadlessExit::BadCommandLine;
        }
        if (const QString unusable = core::otherFolderUnusable(choices.otherFolder);
            !unusable.isEmpty()) {
            tellBadChoice(unusable);
            return HeadlessExit::BadCommandLine;
        }
    }
    // Stored only once known to be usable.
    if (options.save && !saveGiven(options, stored)) {
        tell(QStringLiteral("cannot store the settings in %1").arg(settings.filePath()));
        return HeadlessExit::CannotPrepare;
    }

    // Checked before anything starts: a file others can read has given its secrets away.
    std::unique_ptr<core::PasswordSource> passwords = passwordSource(options);
    if (!passwords)
        return HeadlessExit::BadCommandLine;

    core::Monitor monitor(temporaryFolder);
    monitor.setPasswordSource(passwords.get());
    HeadlessExit status = HeadlessExit::Closed;
    bool closing = false;
    // Runs once, from the event loop: never from inside one of the monitor's signals. The
    // reason is told once the closing sequence is done, so whoever reads it may start afresh.
    const auto close = [&](HeadlessExit exit, const QString& reason = {}) {
        if (closing)
            return;
        closing = true;
        status = exit;
        QTimer::singleShot(0, &monitor, [&monitor, reason] {
            monitor.shutDown();
            if (!reason.isEmpty())
                tell(reason);
            QCoreApplication::exit(0);
        });
    };

    const bool json = options.json;
    QObject::connect(&monitor, &core::Monitor::extractionFinished, &monitor,
                     [json](const core::ExtractionOutcome& outcome) {
                         const QByteArray line =
                             json ? outcomeJson(outcome) : outcome.message.toUtf8();
                         std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
                         std::fputc('\n', stdout);
                         std::fflush(stdout);
                     });
    QObject::connect(&monitor, &core::Monitor::errorReported, &monitor,
                     [](const QString& caption, const QString& text) {
                         QString flat = text.simplified();
                         tell(caption.isEmpty() ? flat : caption + QStringLiteral(": ") + flat);
                     });
    QObject::connect(&monitor, &core::Monitor::monitoringStopped, &monitor,
                     [&close](const QString& reason, const QString&) {
                         close(HeadlessExit::MonitoringStopped,
                               QStringLiteral("monitoring stopped: %1").arg(reason));
                     });
    core::onTerminationRequest(&monitor, [&close] { close(HeadlessExit::Closed); });
    // A reader of standard output that went away must not end the program before its
    // closing sequence: the lines are lost, monitoring goes on.
    core::keepRunningWhenOutputCloses();

    if (!useHelpers(monitor, temporaryFolder)) {
        monitor.shutDown();
        return HeadlessExit::CannotPrepare;
    }
    // Every start of this program resumes monitoring by itself: what arrived while it was not
    // running, and what it had not finished, is extracted first.
    monitor.setStateFile(core::MonitoringState::defaultFilePath());
    monitor.setOptions(choices);
    // Said on standard error like the other news; the log has it too.
    QObject::connect(&monitor, &core::Monitor::noticeToShow, &monitor,
                     [](const QString& message) { tell(message); });

    switch (monitor.turnOn(core::Monitor::Start::Resumed)) {
    case core::Monitor::TurnOnResult::On:
        break;
    case core::Monitor::TurnOnResult::NoFolder:
    case core::Monitor::TurnOnResult::FolderMissing:
    case core::Monitor::TurnOnResult::FolderNameUnusable:
        // Gone between the check and now.
        tell(QStringLiteral("the folder %1 does not exist")
                 .arg(choices.folders.join(QStringLiteral(" or "))));
        monitor.shutDown();
        return HeadlessExit::FolderUnusable;
    }
    if (!closing)
        tell(QStringLiteral("watching %1%2%3, extracting %4")
                 .arg(foldersText(choices.folders),
                      choices.includeSubfolders
                          ? (choices.folders.size() == 1
                                 ? QStringLiteral(" and its subfolders")
                                 : QStringLiteral(", each with its subfolders"))
                          : QString(),
                      choices.kinds == core::WatchedKinds::ZipOnly
                          ? QStringLiteral(" (ZIP archives alone)")
                          : QString(),
                      modeText(choices.mode, choices.otherFolder) +
                          (choices.moveToTrash
                               ? QStringLiteral(", then moving each archive to the trash")
                               : QString()) +
                          (choices.extractNested
                               ? QString()
                               : QStringLiteral(", archives inside extracted archives left as "
                                                "they are"))));

    QCoreApplication::exec();
    monitor.shutDown();
    return status;
}

} // namespace corvanta::headless
