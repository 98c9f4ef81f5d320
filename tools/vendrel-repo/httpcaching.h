#pragma once

#include <string>

// Validators and cache rules of the replies. The catalogue is revalidated by every client (ETag and
// 304), file bodies are immutable and may be kept by any cache, the other API replies by none: they
// hold download tokens or answer for one client's credentials.
namespace HttpCaching {

constexpr const char *catalogueRule = "private, no-cache";
constexpr const char *fileRule = "public, max-age=31536000, immutable";
constexpr const char *neverStore = "no-store";

// A strong entity tag naming exactly these bytes: the SHA-256 of the body, with a suffix for each
// content coding, since a gzip body is another representation with its own tag.
std::string strongETag(const std::string &body, const std::string &codingSuffix = std::string());

// Whether an If-None-Match header names `etag` (or is "*"): the reply is then 304. Compared weakly
// (a "W/" prefix is ignored), as that header is defined to be.
bool noneMatchHits(const std::string &ifNoneMatch, const std::string &etag);

// Whether an If-Range header names exactly `etag`. Compared strongly, as that header is defined to
// be: a weak tag or a date (this server gives file bodies no modification time) never matches.
bool strongMatch(const std::string &ifRange, const std::string &etag);

} // namespace HttpCaching
