#include "ui/lookup/LookupProviderFactory.h"

#include "lookup/AudibleSearchService.h"

AsyncTask<QList<LookupRelease>> EmptyLookupProvider::search(QString)
{
    co_return QList<LookupRelease> {};
}

AsyncTask<QList<LookupRelease>> EmptyLookupProvider::searchMore(QString, int)
{
    co_return QList<LookupRelease> {};
}

AsyncTask<QList<LookupTrack>> EmptyLookupProvider::fetchTracks(QString)
{
    co_return QList<LookupTrack> {};
}

AsyncTask<std::optional<QByteArray>> EmptyLookupProvider::fetchCover(QString)
{
    co_return std::optional<QByteArray> {};
}

AsyncTask<std::optional<LookupRelease>> EmptyLookupProvider::fetchDetails(QString)
{
    co_return std::optional<LookupRelease> {};
}

namespace LookupProviderFactory {

std::shared_ptr<MetadataSearchProvider> makeAudible(LookupRequestScope& scope, AudibleMarketplace marketplace)
{
    return std::make_shared<AudibleSearchService>(scope.catalogueSession(), marketplace, scope.imageSession());
}

std::shared_ptr<MetadataSearchProvider> makeITunes(LookupRequestScope&)
{
    return std::make_shared<EmptyLookupProvider>(MetadataSource::iTunes);
}

std::shared_ptr<MetadataSearchProvider> makeMusicBrainz(LookupRequestScope&)
{
    return std::make_shared<EmptyLookupProvider>(MetadataSource::musicBrainz);
}

std::shared_ptr<MetadataSearchProvider> makeGoogleBooks(LookupRequestScope&)
{
    return std::make_shared<EmptyLookupProvider>(MetadataSource::googleBooks);
}

std::shared_ptr<MetadataSearchProvider> makeTmdb(LookupRequestScope&)
{
    return std::make_shared<EmptyLookupProvider>(MetadataSource::tmdb);
}

LookupProviderList makeProviders(LookupRequestScope& scope, AudibleMarketplace marketplace)
{
    return {makeAudible(scope, marketplace), makeITunes(scope), makeMusicBrainz(scope), makeGoogleBooks(scope),
            makeTmdb(scope)};
}

} // namespace LookupProviderFactory
