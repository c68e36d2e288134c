/*
 * Builds the catalogue providers, handing each the catalogue session and the image session of the
 * scope it is given, and also implements a provider that answers everything with nothing.
 * makeProviders goes through the single functions, so a change to one of them reaches the full
 * list as well. Nothing is cached: each call makes new objects.
 */
#include "ui/lookup/LookupProviderFactory.h"

#include "lookup/AudibleSearchService.h"
#include "lookup/GoogleBooksSearchService.h"
#include "lookup/LookupEndpoints.h"
#include "lookup/MusicBrainzProvider.h"
#include "lookup/TMDBSearchService.h"
#include "lookup/iTunesSearchService.h"

// co_return makes this a coroutine, so callers await the empty answer just as they would a real
// one. The query is ignored.
AsyncTask<QList<LookupRelease>> EmptyLookupProvider::search(QString)
{
    co_return QList<LookupRelease> {};
}

AsyncTask<QList<LookupRelease>> EmptyLookupProvider::searchMore(QString, int)
{
    co_return QList<LookupRelease> {};
}

AsyncTask<LookupChapterList> EmptyLookupProvider::fetchTracks(QString)
{
    // The empty track list converts to the chapter list type of the result.
    co_return QList<LookupTrack> {};
}

AsyncTask<std::optional<QByteArray>> EmptyLookupProvider::fetchCover(QString)
{
    // An optional without a value means no cover, which differs from a cover with empty data.
    co_return std::optional<QByteArray> {};
}

AsyncTask<std::optional<LookupRelease>> EmptyLookupProvider::fetchDetails(QString)
{
    co_return std::optional<LookupRelease> {};
}

namespace LookupProviderFactory {

// The only one of the five that depends on a marketplace.
std::shared_ptr<MetadataSearchProvider> makeAudible(LookupRequestScope& scope, AudibleMarketplace marketplace)
{
    return std::make_shared<AudibleSearchService>(scope.catalogueSession(), marketplace, scope.imageSession());
}

std::shared_ptr<MetadataSearchProvider> makeITunes(LookupRequestScope& scope)
{
    return std::make_shared<iTunesSearchService>(scope.catalogueSession(), LookupEndpoints::iTunesHost,
                                                 scope.imageSession());
}

std::shared_ptr<MetadataSearchProvider> makeMusicBrainz(LookupRequestScope& scope)
{
    return std::make_shared<MusicBrainzProvider>(scope.catalogueSession(), MusicBrainzHosts {}, scope.imageSession());
}

std::shared_ptr<MetadataSearchProvider> makeGoogleBooks(LookupRequestScope& scope)
{
    return std::make_shared<GoogleBooksSearchService>(scope.catalogueSession(), LookupEndpoints::googleBooksHost,
                                                      scope.imageSession());
}

std::shared_ptr<MetadataSearchProvider> makeTmdb(LookupRequestScope& scope, TmdbAccessKey accessKey)
{
    // An empty key function reads the saved key at every call.
    return std::make_shared<TMDBSearchService>(scope.catalogueSession(), std::move(accessKey), TMDBHosts {},
                                               scope.imageSession());
}

LookupProviderList makeProviders(LookupRequestScope& scope, AudibleMarketplace marketplace,
                                 TmdbAccessKey tmdbAccessKey)
{
    // The order of this list is part of the contract stated at the declaration. The key function
    // is moved, which is fine because only the last entry uses it.
    return {makeAudible(scope, marketplace), makeITunes(scope), makeMusicBrainz(scope), makeGoogleBooks(scope),
            makeTmdb(scope, std::move(tmdbAccessKey))};
}

} // namespace LookupProviderFactory
