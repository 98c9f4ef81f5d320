#pragma once

#include "cataloguesigning.h"
#include "downloadtokens.h"
#include "filelinks.h"
#include "repository.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace httplib {
class Server;
}

// Serves one loaded repository over HTTP or HTTPS: the catalogue, the token verification and the
// compressed files. Handlers only read immutable data, so any number of requests run at once.
class RepoServer
{
public:
    struct Credentials {
        std::string token;
        std::string password;
    };
    // How file requests are answered: the download tokens accepted, and where the bodies come from.
    struct Files {
        std::shared_ptr<const DownloadTokens> tokens;
        // Null: this process sends the bodies. Otherwise each file request is answered with a 302 to
        // a signed, expiring link into the published tree.
        std::shared_ptr<const FileLinks> links;
    };
    // A certificate chain and its private key, both PEM files; empty for plain HTTP.
    struct Tls {
        std::string certFile;
        std::string keyFile;
    };
    // Receives one access log line per request, without its query.
    using Log = std::function<void(const std::string &line)>;

    // Each connection has a worker of its own, started when none is free, up to `mostWorkers`: a
    // client that keeps its connection open between requests does not keep the next client
    // waiting. Beyond that many connections, a new one waits only until a kept-alive connection
    // makes room for it (closed when idle, or after its current reply). A connection that sends
    // nothing holds its worker only until the time-outs below end it.
    static constexpr size_t keptWorkers = 8;
    static constexpr size_t mostWorkers = 1024;
    static constexpr int readTimeoutSeconds = 5;
    static constexpr int writeTimeoutSeconds = 5;
    static constexpr int keepAliveTimeoutSeconds = 5;
    static constexpr int keepAliveMaxRequests = 100000;
    static constexpr int sendBufferBytes = 512 * 1024;

    // With `signer`, the catalogue replies carry its signature (CatalogueSignature), and the
    // signature is also served on its own, as a published tree holds it.
    RepoServer(Repository repository, Credentials credentials, Files files, Log log, const Tls &tls = Tls(),
               const CatalogueSigner *signer = nullptr);
    ~RepoServer();

    // False when the certificate or key could not be used; nothing can be served then.
    bool isValid() const;
    // Binds to `address`; port 0 picks a free one. Returns the port, or -1 when binding failed.
    int bind(const std::string &address, int port);
    // Accepts requests until stop(); returns false when the server stopped on an error.
    bool run();
    bool isRunning() const;
    void stop();

private:
    bool credentialsMatch(const std::string &token, const std::string &password) const;
    const RepoFile *file(int versionId, int fileId) const;

    const Repository repository;
    const Credentials credentials;
    const Files fileAnswers;
    // The whole catalogue reply, built once, and its gzip form for clients that accept it: a large
    // catalogue must not be serialised or compressed again for every request. Each has its own
    // strong ETag, equal on every instance serving the same repository.
    std::shared_ptr<const std::string> catalogue;
    std::shared_ptr<const std::string> catalogueGzip;
    std::string catalogueETag;
    std::string catalogueGzipETag;
    // The signature text of `catalogue`, and the path it is served at on its own; empty unsigned.
    std::string catalogueSignature;
    std::string catalogueSignaturePath;
    std::unordered_map<quint64, const RepoFile *> files; // by version id and file id
    // The strong entity tag of each file body, by the body: equal on every instance serving the
    // same repository, and what If-Range is held against.
    std::unordered_map<const std::string *, std::string> fileETags;
    std::unique_ptr<httplib::Server> server;
};
