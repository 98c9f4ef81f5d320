#pragma once

#include "repository.h"

#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

// Serves one loaded repository over HTTP: the catalogue, the token verification and the
// compressed files. Handlers only read immutable data, so any number of requests run at once.
class RepoServer
{
public:
    struct Credentials {
        std::string token;
        std::string password;
        std::string downloadToken;
    };
    // Receives one access log line per request, without its query.
    using Log = std::function<void(const std::string &line)>;

    RepoServer(Repository repository, Credentials credentials, Log log);
    ~RepoServer();

    // Binds to `address`; port 0 picks a free one. Returns the port, or -1 when binding failed.
    int bind(const std::string &address, int port);
    // Accepts requests until stop(); returns false when the server stopped on an error.
    bool run();
    bool isRunning() const;
    void stop();

private:
    bool credentialsMatch(const std::string &token, const std::string &password) const;

    const Repository repository;
    const Credentials credentials;
    const std::string catalogue; // the "data" array, built once
    std::unique_ptr<httplib::Server> server;
};

// A download token from the system's random source: 32 lower-case hexadecimal digits.
std::string newDownloadToken();
