#pragma once

// The public hosts of the catalogues the lookup asks, each reached over
// HTTPS. Every provider takes its host(s) at construction, these by default;
// tests give the same names and route them to a local server.

namespace LookupEndpoints {

inline constexpr const char* iTunesHost = "itunes.apple.com";
inline constexpr const char* googleBooksHost = "www.googleapis.com";
inline constexpr const char* musicBrainzHost = "musicbrainz.org";
inline constexpr const char* coverArtArchiveHost = "coverartarchive.org";
inline constexpr const char* tmdbApiHost = "api.themoviedb.org";
inline constexpr const char* tmdbImageHost = "image.tmdb.org";

} // namespace LookupEndpoints
