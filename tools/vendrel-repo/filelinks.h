#pragma once

#include <QtGlobal>

#include <string>

// Links to the published file tree that a plain web server checks by itself: they expire, and they
// carry a signature over the expiry and the path keyed by the shared secret, in the form nginx's
// secure_link module reads with
//     secure_link $arg_md5,$arg_expires;
//     secure_link_md5 "$secure_link_expires$uri <secret>";
// The download token never appears in them, so web server and CDN logs cannot leak it.
class FileLinks
{
public:
    // `origin` is "scheme://host[:port]", or empty for links relative to the server asked; `pathPrefix` is "" or a path starting with "/" (no trailing
    // "/") made only of characters that need no percent-encoding, so the path signed is the path sent.
    FileLinks(std::string origin, std::string pathPrefix, std::string secret, qint64 lifetimeSeconds);

    // The link for a file whose content has this SHA-256, valid until now + the lifetime.
    std::string link(const std::string &sha256, qint64 nowSeconds) const;

    // Where `publish` puts the compressed body of a file whose content has this SHA-256: addressed by
    // content, so a path never changes meaning and may be cached for ever.
    static std::string publishedPath(const std::string &sha256);
    // nginx's md5 value: the MD5 of "<expires><path> <secret>" in unpadded base64url.
    static std::string signature(const std::string &path, qint64 expires, const std::string &secret);

private:
    const std::string origin;
    const std::string pathPrefix;
    const std::string secret;
    const qint64 lifetimeSeconds;
};
