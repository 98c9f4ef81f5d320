#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "cpp-httplib must be used with CPPHTTPLIB_OPENSSL_SUPPORT, as the system library is built"
#endif
#include <httplib.h>

#include "connectionpool.h"

#include <atomic>
#include <chrono>
#include <memory>

// The library reads a request head for as long as bytes keep coming, a line as long as a client
// sends it and as many lines as it sends: one client trickling a byte a second holds a worker for
// ever, one sending an endless line swells the server without bound. And before it looks for a
// route, it reads the body of a POST, PUT, PATCH or DELETE into memory, however long, without a
// length or compressed (300 MB sent took the server to a peak of 528 MiB). None of its settings bounds
// either (the payload limit only covers a body of a declared length), and nothing public sees a
// connection before its head is read, so these servers read every head themselves and hand the
// library a connection whose head is whole: read under a deadline and a size limit (past the
// deadline the connection is closed, past the size it is answered 431 and closed). vendrel-repo
// answers GET and HEAD and takes no request body: a head that asks for another method is answered
// 405, one that announces a body 413, and the connection closed. The reply passes as it is.
//
// The library also answers any Range header it cannot parse with 416, before a handler is asked.
// The connection renames that header to `rangeHeader`, so that the handlers judge ranges themselves.
//
// This uses the library's interface for servers derived from it (the connection hook that its own
// HTTPS server overrides, process_request, the Stream interface), which changes between its minor
// versions: the build accepts only the version this was written and tested against.
namespace HeadGuard {
constexpr std::chrono::milliseconds headDeadline{10000};
constexpr size_t headLimitBytes = 64 * 1024;
constexpr const char *rangeHeader = "Vendrel-Range";
} // namespace HeadGuard

// How a guarded server serves its connections. It gives the library the same timeouts through the
// library's own setters, so that what the library announces (Keep-Alive) is what happens.
struct ConnectionRules {
    ConnectionPool::Limits workers;
    std::chrono::seconds readTimeout{5};
    std::chrono::seconds writeTimeout{5};
    // How long a kept-alive connection waits for its next request, and for how many.
    std::chrono::seconds keepAlive{5};
    size_t keepAliveRequests = 100000;
    // Set on the listening socket, whose options the accepted connections inherit.
    httplib::SocketOptions socketOptions;
};

// Each connection has a worker of a ConnectionPool for as long as it lasts. While clients wait for a
// worker, a kept-alive connection with no request on its way is closed, and one with requests coming
// is closed after its current reply, so that the waiting clients are served.
class GuardedServer : public httplib::Server
{
public:
    explicit GuardedServer(const ConnectionRules &rules);

private:
    bool process_and_close_socket(socket_t sock) override;

    const ConnectionRules rules;
    const std::shared_ptr<ConnectionPool::State> pool = std::make_shared<ConnectionPool::State>();
    std::atomic<socket_t> listening{INVALID_SOCKET};
};

class GuardedSslServer : public httplib::SSLServer
{
public:
    GuardedSslServer(const char *certFile, const char *keyFile, const ConnectionRules &rules);

private:
    bool process_and_close_socket(socket_t sock) override;

    const ConnectionRules rules;
    const std::shared_ptr<ConnectionPool::State> pool = std::make_shared<ConnectionPool::State>();
    std::atomic<socket_t> listening{INVALID_SOCKET};
};
