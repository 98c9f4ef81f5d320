#include "httpcaching.h"

#include "downloadtokens.h"

#include <openssl/evp.h>

std::string HttpCaching::strongETag(const std::string &body, const std::string &codingSuffix)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(body.data(), body.size(), digest, &size, EVP_sha256(), nullptr);
    return '"' + Secrets::hex(digest, size) + codingSuffix + '"';
}

bool HttpCaching::noneMatchHits(const std::string &ifNoneMatch, const std::string &etag)
{
    size_t start = 0;
    while (start < ifNoneMatch.size()) {
        size_t end = ifNoneMatch.find(',', start);
        if (end == std::string::npos)
            end = ifNoneMatch.size();
        std::string tag = ifNoneMatch.substr(start, end - start);
        const size_t first = tag.find_first_not_of(" \t");
        const size_t last = tag.find_last_not_of(" \t");
        tag = first == std::string::npos ? std::string() : tag.substr(first, last - first + 1);
        if (tag == "*")
            return true;
        // W/"ab" becomes "ab", which then equals the strong tag; an empty header never enters the
        // loop and gives false.
        if (tag.compare(0, 2, "W/") == 0)
            tag.erase(0, 2);
        if (tag == etag)
            return true;
        start = end + 1;
    }
    return false;
}

bool HttpCaching::strongMatch(const std::string &ifRange, const std::string &etag)
{
    const size_t first = ifRange.find_first_not_of(" \t");
    const size_t last = ifRange.find_last_not_of(" \t");
    return first != std::string::npos && ifRange.compare(first, last - first + 1, etag) == 0;
}
