#include "extractionfailure.h"

#include "archivenames.h"
#include "extractionqueue.h"

namespace corvanta::core {

exchange::ExtractorFailure extractorFailure(const QString& reason)
{
    const QByteArray text = reason.toUtf8();
    return exchange::extractorFailureOf(std::string_view(text.constData(), size_t(text.size())));
}

bool wantsPassword(const QString& archive, const QString& reason)
{
    if (!exchange::isPasswordFailure(extractorFailure(reason)))
        return false;
    const QByteArray name = archive.section(u'/', -1).toUtf8();
    const auto parsed = base::parseArchiveName(std::string_view(name.data(), size_t(name.size())));
    return parsed && exchange::extractorTakesPasswords(parsed->format);
}

bool wantsPassword(const ExtractionOutcome& outcome)
{
    return !outcome.ok && wantsPassword(outcome.archive, outcome.reason);
}

bool needsPassword(const ExtractionOutcome& outcome)
{
    const QByteArray reason = outcome.reason.toUtf8();
    return wantsPassword(outcome) && std::string_view(reason.constData(), size_t(reason.size())) ==
                                         exchange::kNoPasswordGivenPhrase;
}

} // namespace corvanta::core
