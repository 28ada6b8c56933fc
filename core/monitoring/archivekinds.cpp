#include "archivekinds.h"

#include "archiveformats.h"
#include "archivenames.h"
#include "exchangefiles.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace corvanta::core {

namespace {

constexpr std::uint32_t kMaxCountedParts = 100000;

QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char(exchange::pathSeparator())) + 1);
}

QString folderOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char(exchange::pathSeparator())) + 1);
}

bool isThere(const QString& path)
{
    return QFileInfo(path).isFile();
}

} // namespace

WatchedKinds watchedKindsFromSetting(const QString& text)
{
    return text.trimmed().compare(QLatin1StringView(exchange::kTypesZip), Qt::CaseInsensitive) == 0
               ? WatchedKinds::ZipOnly
               : WatchedKinds::All;
}

QString settingText(WatchedKinds kinds)
{
    return QLatin1StringView(kinds == WatchedKinds::ZipOnly ? exchange::kTypesZip
                                                            : exchange::kTypesAll);
}

std::optional<QString> nameEncodingFromText(const QString& text)
{
    const QString name = text.trimmed();
    if (name.isEmpty() || name.compare(QLatin1StringView("auto"), Qt::CaseInsensitive) == 0)
        return QString();
    static const QRegularExpression codePageName(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._:-]{0,39}$"));
    if (!codePageName.match(name).hasMatch())
        return std::nullopt;
    return name;
}

QString extractionVerb(const QString& archivePath)
{
    const QByteArray name = fileNameOf(archivePath).toUtf8();
    const auto parsed = base::parseArchiveName(std::string_view(name.data(), name.size()));
    const auto verb =
        base::formatFacts(parsed ? parsed->format : base::ArchiveFormat::Zip).doneVerb;
    return QString::fromLatin1(verb.data(), static_cast<qsizetype>(verb.size()));
}

std::optional<MissingSetPart> missingSetPart(const QString& reportedPath)
{
    const QByteArray name = fileNameOf(reportedPath).toUtf8();
    const std::string_view view(name.data(), name.size());
    const auto parsed = base::parseArchiveName(view);
    const auto first = base::firstPartName(view);
    if (!parsed || !parsed->naming || !first)
        return std::nullopt;
    const QString folder = folderOf(reportedPath);
    const QString firstPart = folder + QString::fromStdString(*first);
    const bool isFirst = *first == view;
    if (isFirst) {
        // The set's next part names it a set; without it, a single archive that went away.
        const auto next =
            base::splitPartName(view, parsed->naming == base::SplitNaming::ZipParts ? 1 : 2);
        if (isThere(reportedPath) || !next || !isThere(folder + QString::fromStdString(*next)))
            return std::nullopt;
    }
    std::uint32_t number = parsed->part;
    if (parsed->naming == base::SplitNaming::ZipParts && number == 0) {
        // name.zip comes after the last .zNN there is.
        number = 1;
        while (number < kMaxCountedParts) {
            const auto part = base::splitPartName(view, number);
            if (!part || !isThere(folder + QString::fromStdString(*part)))
                break;
            ++number;
        }
    }
    return MissingSetPart{firstPart, QString::fromStdString(base::missingPartReason(
                                         number, fileNameOf(reportedPath).toStdString()))};
}

} // namespace corvanta::core
