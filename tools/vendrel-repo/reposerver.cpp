#include "reposerver.h"

#include <QRandomGenerator>

#include <httplib.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include <sys/socket.h>

namespace {

// Comparing in constant time keeps response timing from revealing how much of a guess was right.
bool sameText(const std::string &a, const std::string &b)
{
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::string &other = a.size() == b.size() ? b : a;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ other[i]);
    return difference == 0;
}

// Request paths arrive percent-decoded; keep control characters from forging log lines.
std::string printable(const std::string &text)
{
    std::string out = text;
    std::replace_if(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
    return out;
}

const char *jsonType = "application/json";

} // namespace

std::string newDownloadToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    std::string token;
    char piece[9];
    for (quint32 word : words) {
        std::snprintf(piece, sizeof piece, "%08x", word);
        token += piece;
    }
    return token;
}

RepoServer::RepoServer(Repository repo, Credentials creds, Log log)
    : repository(std::move(repo)), credentials(std::move(creds)), catalogue(repository.catalogueJson().toStdString()),
      server(std::make_unique<httplib::Server>())
{
    server->Get("/pkg/api/allpkginfo", [this](const httplib::Request &req, httplib::Response &res) {
        if (credentialsMatch(req.get_param_value("token"), req.get_param_value("password")))
            res.set_content("{\"code\":0,\"data\":" + catalogue + "}", jsonType);
        else
            res.set_content("{\"code\":1,\"data\":[]}", jsonType);
    });
    server->Get("/pkg/api/verify/tokeninfo", [this](const httplib::Request &req, httplib::Response &res) {
        if (credentialsMatch(req.get_param_value("token"), req.get_param_value("password")))
            res.set_content("{\"code\":0,\"data\":\"" + credentials.downloadToken + "\"}", jsonType);
        else
            res.set_content("{\"code\":1,\"data\":\"\"}", jsonType);
    });
    server->Get(R"(/pkg/api/get/(\d{1,10})/(\d{1,10}))", [this](const httplib::Request &req, httplib::Response &res) {
        // The token is checked before the ids so that a stranger learns nothing about what exists.
        if (!req.has_param("token") || !sameText(req.get_param_value("token"), credentials.downloadToken)) {
            res.status = 403;
            return;
        }
        const long long versionId = std::stoll(req.matches[1].str());
        const long long fileId = std::stoll(req.matches[2].str());
        const RepoFile *file = versionId > INT_MAX || fileId > INT_MAX
                                   ? nullptr
                                   : repository.file(static_cast<int>(versionId), static_cast<int>(fileId));
        if (!file) {
            res.status = 404;
            return;
        }
        std::shared_ptr<const std::string> body = file->compressed;
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                     sink.write(body->data() + offset, std::min<size_t>(length, 64 * 1024));
                                     return true;
                                 });
    });
    // The library's default adds SO_REUSEPORT, which lets a second server bind the same port and
    // silently take half of the requests; a port in use must be an error instead.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->set_logger([log](const httplib::Request &req, const httplib::Response &res) {
        if (log)
            log(printable(req.method) + ' ' + printable(req.path) + ' ' + std::to_string(res.status));
    });
}

RepoServer::~RepoServer()
{
    stop();
}

bool RepoServer::credentialsMatch(const std::string &token, const std::string &password) const
{
    // Both comparisons always run, for the same timing reason as in sameText.
    const bool tokenMatches = sameText(token, credentials.token);
    const bool passwordMatches = sameText(password, credentials.password);
    return tokenMatches && passwordMatches;
}

int RepoServer::bind(const std::string &address, int port)
{
    if (port == 0)
        return server->bind_to_any_port(address);
    return server->bind_to_port(address, port) ? port : -1;
}

bool RepoServer::run() { return server->listen_after_bind(); }

bool RepoServer::isRunning() const { return server->is_running(); }

void RepoServer::stop() { server->stop(); }
