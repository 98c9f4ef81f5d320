#include "reposerver.h"

#include "headguard.h"
#include "httpcaching.h"
#include "server/cataloguesignature.h"
#include "server/protocol.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// The Debian library is built with OpenSSL support and its classes are laid out accordingly; every
// user of the header has to see the same definition (pkg-config's flags carry it).
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "cpp-httplib must be used with CPPHTTPLIB_OPENSSL_SUPPORT, as the system library is built"
#endif
#include <httplib.h>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

using Secrets::sameText;

qint64 now() { return QDateTime::currentSecsSinceEpoch(); }

// Request paths arrive percent-decoded; keep control characters from forging log lines.
std::string printable(const std::string &text)
{
    std::string out = text;
    std::replace_if(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
    return out;
}

const char *jsonType = "application/json";
const char *binaryType = "application/octet-stream";

// An API reply other than the catalogue (which the repository writes once).
std::string apiReply(int code, const QJsonValue &data)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("data"), data}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

std::string gzip(const std::string &data)
{
    z_stream stream{};
    // 16 added to the window bits asks for the gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::string();
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string();
}

bool acceptsGzip(const httplib::Request &req)
{
    std::string header = req.get_header_value("Accept-Encoding");
    header.erase(std::remove(header.begin(), header.end(), ' '), header.end());
    std::transform(header.begin(), header.end(), header.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(',', start);
        if (end == std::string::npos)
            end = header.size();
        const std::string item = header.substr(start, end - start);
        const size_t quality = item.find(";q=");
        if (item.substr(0, item.find(';')) == "gzip")
            return quality == std::string::npos || std::strtod(item.c_str() + quality + 3, nullptr) > 0;
        start = end + 1;
    }
    return false;
}

// Takes the byte ranges that the library parsed from a Range header away from it: the library
// would otherwise cut the body by them without checking them against the body's end and send
// whatever memory follows. Only the file handler answers ranges, by chooseRange below.
httplib::Ranges takeRanges(const httplib::Request &req)
{
    // The request object the handlers see is the library's own, not a constant.
    httplib::Ranges &ranges = const_cast<httplib::Request &>(req).ranges;
    httplib::Ranges taken;
    taken.swap(ranges);
    return taken;
}

struct RangeChoice {
    enum Answer { Whole, Part, Unsatisfiable } answer = Whole;
    size_t first = 0;
    size_t length = 0;
};

// The one range of a Range header ("bytes=first-last", "bytes=first-", "bytes=-suffix"), as the
// library would give it (-1 for a part left out). Several ranges come back as two, which the choice
// below answers with the whole body; what cannot be read as ranges (no "bytes=", other characters,
// a number too long for 64 bits) comes back as none, and is ignored like a missing header.
httplib::Ranges parseRange(const std::string &header)
{
    std::string value = header;
    value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
    std::transform(value.begin(), value.begin() + std::min<size_t>(6, value.size()), value.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (value.compare(0, 6, "bytes=") != 0)
        return {};
    httplib::Ranges ranges;
    size_t start = 6;
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string::npos)
            end = value.size();
        const std::string item = value.substr(start, end - start);
        const size_t dash = item.find('-');
        if (dash == std::string::npos)
            return {};
        long long bounds[2] = {-1, -1};
        const std::string texts[2] = {item.substr(0, dash), item.substr(dash + 1)};
        for (int i = 0; i < 2; ++i) {
            if (texts[i].empty())
                continue;
            // Eighteen digits always fit; a longer number is no offset into any body here.
            if (texts[i].size() > 18 || texts[i].find_first_not_of("0123456789") != std::string::npos)
                return {};
            bounds[i] = std::stoll(texts[i]);
        }
        if (bounds[0] < 0 && bounds[1] < 0)
            return {};
        ranges.emplace_back(bounds[0], bounds[1]);
        start = end + 1;
    }
    return ranges;
}

RangeChoice chooseRange(const httplib::Ranges &ranges, size_t size)
{
    RangeChoice choice;
    choice.length = size;
    // Several ranges get the whole body, which a server may always send; answering them as parts
    // would let one small request repeat a large body many times.
    if (ranges.size() != 1)
        return choice;
    const long long n = static_cast<long long>(size);
    long long first = ranges.front().first;
    long long last = ranges.front().second;
    if (first < 0 && last < 0)
        return choice;
    if (first < 0) { // the final `last` bytes
        if (last == 0 || n == 0) {
            choice.answer = RangeChoice::Unsatisfiable;
            return choice;
        }
        first = std::max(0LL, n - last);
        last = n - 1;
    } else {
        if (first >= n) {
            choice.answer = RangeChoice::Unsatisfiable;
            return choice;
        }
        if (last >= 0 && last < first) // not a valid range, so the header is ignored
            return choice;
        if (last < 0 || last >= n)
            last = n - 1;
    }
    choice.answer = RangeChoice::Part;
    choice.first = static_cast<size_t>(first);
    choice.length = static_cast<size_t>(last - first + 1);
    return choice;
}

// Sends `length` bytes of `body` from `first` without copying them.
void sendBody(httplib::Response &res, std::shared_ptr<const std::string> body, size_t first, size_t length,
              const char *type)
{
    if (length == 0) {
        res.set_content(std::string(), type);
        return;
    }
    res.set_content_provider(length, type, [body, first, length](size_t offset, size_t wanted, httplib::DataSink &sink) {
        if (offset >= length)
            return false;
        return sink.write(body->data() + first + offset, std::min({wanted, length - offset, size_t(64 * 1024)}));
    });
}

quint64 fileKey(int versionId, int fileId)
{
    return (quint64(quint32(versionId)) << 32) | quint32(fileId);
}

} // namespace

RepoServer::RepoServer(Repository repo, Credentials creds, Files answers, Log log, const Tls &tls,
                       const CatalogueSigner *signer)
    : repository(std::move(repo)), credentials(std::move(creds)), fileAnswers(std::move(answers))
{
    const std::string reply = catalogueReply(repository);
    catalogue = std::make_shared<const std::string>(reply);
    if (signer) {
        QByteArray digest;
        catalogueSignature = signer->sign(reply, &digest).toStdString();
        catalogueSignaturePath = CatalogueSignature::resourcePath(digest).toStdString();
    }
    catalogueETag = HttpCaching::strongETag(reply);
    const std::string compressed = gzip(reply);
    if (!compressed.empty()) {
        catalogueGzip = std::make_shared<const std::string>(compressed);
        catalogueGzipETag = HttpCaching::strongETag(reply, "-gzip");
    }
    for (const RepoPackage &package : repository.packages)
        for (const RepoVersion &version : package.versions)
            for (const RepoFile &file : version.files) {
                files.emplace(fileKey(version.id, file.id), &file);
                // A body shared by several entries is hashed once.
                if (file.compressed && !fileETags.count(file.compressed.get()))
                    fileETags.emplace(file.compressed.get(), HttpCaching::strongETag(*file.compressed));
            }

    ConnectionRules rules;
    rules.workers.kept = keptWorkers;
    rules.workers.most = mostWorkers;
    rules.readTimeout = std::chrono::seconds(readTimeoutSeconds);
    rules.writeTimeout = std::chrono::seconds(writeTimeoutSeconds);
    rules.keepAlive = std::chrono::seconds(keepAliveTimeoutSeconds);
    rules.keepAliveRequests = keepAliveMaxRequests;
    rules.socketOptions = [](socket_t sock) {
        int yes = 1;
        const auto *on = reinterpret_cast<const char *>(&yes);
#ifdef _WIN32
        // On Windows SO_REUSEADDR lets another program bind the same port; a port in use must be
        // an error instead.
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, on, sizeof yes);
#else
        // The library's default adds SO_REUSEPORT, which lets a second server bind the same port
        // and silently take half of the requests; a port in use must be an error instead.
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, on, sizeof yes);
#endif
        // Accepted connections inherit this from the listening socket. Without it every reply on a
        // kept-alive connection waits for the client's delayed acknowledgement (about 40 ms).
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, on, sizeof yes);
        // The system grows each connection's send buffer up to a few MiB while the client keeps up.
        // Five hundred clients taking a large catalogue at once then hold gigabytes of the system's
        // memory for TCP, past the point where it holds back every connection, a new client's
        // small reply too (for half a second and more). Half a MiB each (the system doubles it)
        // still keeps a client on the same machine or network at full speed.
        int sendBuffer = sendBufferBytes;
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&sendBuffer), sizeof sendBuffer);
    };
    if (tls.certFile.empty())
        server = std::make_unique<GuardedServer>(rules);
    else
        server = std::make_unique<GuardedSslServer>(tls.certFile.c_str(), tls.keyFile.c_str(), rules);

    server->Get(Protocol::cataloguePath, [this](const httplib::Request &req, httplib::Response &res) {
        takeRanges(req);
        if (!credentialsMatch(req.get_param_value("token"), req.get_param_value("password"))) {
            res.set_header("Cache-Control", HttpCaching::neverStore);
            static const std::string refused = apiReply(1, QJsonArray());
            res.set_content(refused, jsonType);
            return;
        }
        res.set_header("Vary", "Accept-Encoding");
        res.set_header("Cache-Control", HttpCaching::catalogueRule);
        const bool gzipped = catalogueGzip && acceptsGzip(req);
        const std::string &etag = gzipped ? catalogueGzipETag : catalogueETag;
        res.set_header("ETag", etag);
        // Both forms carry the one signature: it is of the body as it is meant, not as it travels.
        if (!catalogueSignature.empty())
            res.set_header(CatalogueSignature::header, catalogueSignature);
        if (HttpCaching::noneMatchHits(req.get_header_value("If-None-Match"), etag)) {
            res.status = 304;
            return;
        }
        if (gzipped) {
            res.set_header("Content-Encoding", "gzip");
            sendBody(res, catalogueGzip, 0, catalogueGzip->size(), jsonType);
        } else {
            sendBody(res, catalogue, 0, catalogue->size(), jsonType);
        }
    });
    // The signature on its own, for the body with this digest only; it is public.
    server->Get(std::string(Protocol::cataloguePath) + R"(\.sig/([0-9a-f]{64}))", [this](const httplib::Request &req,
                                                                                      httplib::Response &res) {
        takeRanges(req);
        res.set_header("Cache-Control", HttpCaching::catalogueRule);
        if (catalogueSignature.empty() || req.path != catalogueSignaturePath) {
            res.status = 404;
            return;
        }
        res.set_content(catalogueSignature + '\n', "text/plain");
    });
    server->Get(Protocol::tokenVerifyPath, [this](const httplib::Request &req, httplib::Response &res) {
        takeRanges(req);
        res.set_header("Cache-Control", HttpCaching::neverStore);
        if (credentialsMatch(req.get_param_value("token"), req.get_param_value("password"))) {
            res.set_content(apiReply(0, QString::fromStdString(fileAnswers.tokens->issue(now()))), jsonType);
        } else {
            static const std::string refused = apiReply(1, QString());
            res.set_content(refused, jsonType);
        }
    });
    server->Get(std::string(Protocol::filePathPrefix) + R"((\d{1,10})/(\d{1,10}))", [this](const httplib::Request &req, httplib::Response &res) {
        takeRanges(req);
        const httplib::Ranges ranges = parseRange(req.get_header_value(HeadGuard::rangeHeader));
        // The token is checked before the ids so that a stranger learns nothing about what exists.
        if (!fileAnswers.tokens->accepts(req.get_param_value("token"), now())) {
            res.set_header("Cache-Control", HttpCaching::neverStore);
            res.status = 403;
            return;
        }
        const long long versionId = std::stoll(req.matches[1].str());
        const long long fileId = std::stoll(req.matches[2].str());
        const RepoFile *found = versionId > INT_MAX || fileId > INT_MAX
                                    ? nullptr
                                    : file(static_cast<int>(versionId), static_cast<int>(fileId));
        if (!found) {
            res.set_header("Cache-Control", HttpCaching::neverStore);
            res.status = 404;
            return;
        }
        // A link expires, so neither it nor the reply that carries it may be kept.
        if (fileAnswers.links) {
            res.set_header("Cache-Control", HttpCaching::neverStore);
            res.set_redirect(fileAnswers.links->link(found->sha256.toStdString(), now()), 302);
            return;
        }
        res.set_header("Cache-Control", HttpCaching::fileRule);
        const std::shared_ptr<const std::string> &body = found->compressed;
        const std::string total = std::to_string(body->size());
        const std::string &etag = fileETags.at(body.get());
        res.set_header("Accept-Ranges", "bytes");
        res.set_header("ETag", etag);
        // A client that goes on with a part it kept names the body that part came from: a range
        // of another body would splice two files, so anything but this very body gets it whole.
        const bool sameBody = !req.has_header("If-Range") || HttpCaching::strongMatch(req.get_header_value("If-Range"), etag);
        const RangeChoice choice = chooseRange(sameBody ? ranges : httplib::Ranges(), body->size());
        switch (choice.answer) {
        case RangeChoice::Unsatisfiable:
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + total);
            return;
        case RangeChoice::Part:
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(choice.first) + '-' +
                                                std::to_string(choice.first + choice.length - 1) + '/' + total);
            break;
        case RangeChoice::Whole:
            break;
        }
        sendBody(res, body, choice.first, choice.length, binaryType);
    });
    server->set_tcp_nodelay(true);
    server->set_logger([log](const httplib::Request &req, const httplib::Response &res) {
        if (log)
            log(printable(req.method) + ' ' + printable(req.path) + ' ' + std::to_string(res.status));
    });
}

RepoServer::~RepoServer()
{
    stop();
}

bool RepoServer::isValid() const { return server->is_valid(); }

bool RepoServer::credentialsMatch(const std::string &token, const std::string &password) const
{
    // Both comparisons always run, for the same timing reason as in sameText.
    const bool tokenMatches = sameText(token, credentials.token);
    const bool passwordMatches = sameText(password, credentials.password);
    return tokenMatches && passwordMatches;
}

const RepoFile *RepoServer::file(int versionId, int fileId) const
{
    const auto it = files.find(fileKey(versionId, fileId));
    return it == files.end() ? nullptr : it->second;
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
