/*
 * Has a search page read on a worker thread, then logs how many of its records were left out and
 * hands on the releases.
 */
#include "lookup/LookupDecoding.h"

#include "platform/Log.h"

namespace LookupDecoding {

void logSkipped(const QString& catalogue, int skipped, int total)
{
    if (skipped <= 0)
        return;
    Log::warning(QStringLiteral("Lookup"), QStringLiteral("%1: skipped %2 of %3 records that could not be read")
                                               .arg(catalogue)
                                               .arg(skipped)
                                               .arg(total));
}

AsyncTask<QList<LookupRelease>> readPage(QPointer<QNetworkAccessManager> session, QString catalogue,
                                         std::function<ReleasePage()> read)
{
    AsyncTask<ReleasePage> reading = readOffGuiThread<ReleasePage>(session, std::move(read));
    const ReleasePage page = co_await reading;
    // Reached only when the page was read and the session still exists; otherwise the await above
    // throws and nothing is logged.
    logSkipped(catalogue, page.skipped, page.records);
    co_return page.releases;
}

} // namespace LookupDecoding
