#pragma once

// Where the lookup's providers are made: one function per catalogue, so each
// can be replaced on its own. A provider is built anew for every operation,
// with the managers of that operation's request scope.

#include "lookup/LookupRecords.h"
#include "lookup/LookupRequestScope.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

using LookupProviderList = QList<std::shared_ptr<MetadataSearchProvider>>;

// A catalogue that has nothing: every search and page is empty, every chapter
// list empty, no cover and no details, at once and without a request.
class EmptyLookupProvider final : public MetadataSearchProvider {
public:
    explicit EmptyLookupProvider(MetadataSource source) : m_source(source) { }

    MetadataSource source() const override { return m_source; }
    AsyncTask<QList<LookupRelease>> search(QString query) override;
    AsyncTask<QList<LookupRelease>> searchMore(QString query, int offset) override;
    AsyncTask<LookupChapterList> fetchTracks(QString releaseID) override;
    AsyncTask<std::optional<QByteArray>> fetchCover(QString releaseID) override;
    AsyncTask<std::optional<LookupRelease>> fetchDetails(QString releaseID) override;

private:
    MetadataSource m_source;
};

namespace LookupProviderFactory {

// The user's TMDB access key, read at every call (none: the saved key).
using TmdbAccessKey = std::function<std::optional<QString>()>;

std::shared_ptr<MetadataSearchProvider> makeAudible(LookupRequestScope& scope, AudibleMarketplace marketplace);
std::shared_ptr<MetadataSearchProvider> makeITunes(LookupRequestScope& scope);
std::shared_ptr<MetadataSearchProvider> makeMusicBrainz(LookupRequestScope& scope);
std::shared_ptr<MetadataSearchProvider> makeGoogleBooks(LookupRequestScope& scope);
std::shared_ptr<MetadataSearchProvider> makeTmdb(LookupRequestScope& scope, TmdbAccessKey accessKey = {});

// The five, in the order Audible, iTunes, MusicBrainz, Google Books, TMDB.
LookupProviderList makeProviders(LookupRequestScope& scope, AudibleMarketplace marketplace,
                                 TmdbAccessKey tmdbAccessKey = {});

} // namespace LookupProviderFactory
