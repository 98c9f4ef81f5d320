#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "cpp-httplib must be used with CPPHTTPLIB_OPENSSL_SUPPORT, as the system library is built"
#endif
#include <httplib.h>

#include "connectionpool.h"

#include <atomic>
#include <chrono>
#include <memory>

// The library reads a request head for as long as bytes keep coming, in lines of up to 8 KiB and as
// many lines as a client sends: one client trickling a byte a second holds a worker for ever, one
// sending endless header lines swells the server without bound. These servers hand the library a
// connection whose head is read under a deadline and a size limit: past the deadline the connection
// is closed, past the size it is answered 431 and closed. The body and the reply pass as they are.
//
// The library also answers any Range header it cannot parse with 416, before a handler is asked.
// The connection renames that header to `rangeHeader`, so that the handlers judge ranges themselves.
namespace HeadGuard {
constexpr std::chrono::milliseconds headDeadline{10000};
constexpr size_t headLimitBytes = 64 * 1024;
constexpr const char *rangeHeader = "Vendrel-Range";
} // namespace HeadGuard

// Each connection has a worker of a ConnectionPool for as long as it lasts. While clients wait for a
// worker, a kept-alive connection with no request on its way is closed, and one with requests coming
// is closed after its current reply, so that the waiting clients are served.
class GuardedServer : public httplib::Server
{
public:
    explicit GuardedServer(const ConnectionPool::Limits &workers);

private:
    bool process_and_close_socket(socket_t sock) override;

    const std::shared_ptr<std::atomic<bool>> crowded = std::make_shared<std::atomic<bool>>(false);
};

class GuardedSslServer : public httplib::SSLServer
{
public:
    GuardedSslServer(const char *certFile, const char *keyFile, const ConnectionPool::Limits &workers);

private:
    bool process_and_close_socket(socket_t sock) override;

    const std::shared_ptr<std::atomic<bool>> crowded = std::make_shared<std::atomic<bool>>(false);
};
