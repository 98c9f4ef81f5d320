#include "headguard.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <string>

#ifdef _WIN32
// httplib.h has brought in winsock2.h and ws2tcpip.h.
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// The few socket calls that Windows spells differently.
#ifdef _WIN32
constexpr int noSignal = 0;
constexpr int shutWrite = SD_SEND;
constexpr int shutBoth = SD_BOTH;
// The error code belongs to the last socket call, so this must be asked before another call can
// overwrite it.
bool retryable() { return WSAGetLastError() == WSAEWOULDBLOCK; }
bool interrupted() { return WSAGetLastError() == WSAEINTR; }
int pollOne(pollfd *descriptor, int timeoutMs) { return ::WSAPoll(descriptor, 1, timeoutMs); }
void makeNonBlocking(socket_t sock)
{
    u_long on = 1;
    ::ioctlsocket(sock, FIONBIO, &on);
}
void closeSocket(socket_t sock)
{
    ::shutdown(sock, shutBoth);
    ::closesocket(sock);
}
#else
constexpr int noSignal = MSG_NOSIGNAL;
constexpr int shutWrite = SHUT_WR;
constexpr int shutBoth = SHUT_RDWR;
bool retryable() { return errno == EAGAIN || errno == EWOULDBLOCK; }
bool interrupted() { return errno == EINTR; }
int pollOne(pollfd *descriptor, int timeoutMs) { return ::poll(descriptor, 1, timeoutMs); }
void makeNonBlocking(socket_t sock)
{
    // The flags already set are kept. If they cannot be read, the socket is left as it was.
    const int flags = ::fcntl(sock, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
}
void closeSocket(socket_t sock)
{
    ::shutdown(sock, shutBoth);
    ::close(sock);
}
#endif

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// `prefix` must be given in lower case, since only the text is lowered. The cast matters because
// std::tolower is undefined for negative char values.
bool startsWithNoCase(const std::string &text, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

// If the socket call fails, `ip` and `port` keep the caller's values. An address that is neither
// IPv4 nor IPv6 empties `ip` and leaves `port` alone.
void addressOf(socket_t sock, bool peer, std::string &ip, int &port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr *>(&address), &length)
                        : ::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
    if (rc != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// One connection, plain or encrypted, as the library reads and writes it. The socket is
// non-blocking, so that no read or write waits past the time this stream allows it.
class GuardedStream : public httplib::Stream
{
public:
    // `ssl` is null for a plain connection. The stream owns neither the socket nor the SSL object;
    // whoever created it releases both.
    GuardedStream(socket_t sock, SSL *ssl, milliseconds readTimeout, milliseconds writeTimeout)
        : sock(sock), ssl(ssl), readTimeout(readTimeout), writeTimeout(writeTimeout)
    {
    }

    // The next bytes are a request head, to be whole by `deadline`.
    void beginHead(Clock::time_point deadline)
    {
        // Called before each request, so the size limit applies to one head and not to the
        // connection. Bytes in `raw` are kept, because a client may send its next request before
        // the last answer.
        inHead = true;
        headBytes = 0;
        headEnds = deadline;
    }

    // On a non-blocking socket SSL_accept stops whenever it needs more traffic, so it is called
    // again after each wait until it returns 1, fails or passes the deadline.
    bool handshake(Clock::time_point deadline)
    {
        for (;;) {
            const int rc = SSL_accept(ssl);
            if (rc == 1)
                return true;
            if (!waitForSsl(rc, deadline))
                return false;
        }
    }

    // Waits up to `idle` for the next request of a kept connection, while the server runs and no
    // other client waits for this connection's worker.
    bool waitForRequest(milliseconds idle, const ConnectionPool::State &pool)
    {
        const Clock::time_point until = Clock::now() + idle;
        while (!pool.stopping) {
            if (buffered())
                return true;
            // Made room for a waiting client, unless the next request has arrived already.
            if (pool.crowded)
                return waitFor(POLLIN, Clock::now());
            const Clock::time_point slice = std::min(until, Clock::now() + milliseconds(100));
            if (waitFor(POLLIN, slice))
                return true;
            if (Clock::now() >= until)
                return false;
        }
        return false;
    }

    bool is_readable() const override { return !closed && (buffered() || waitFor(POLLIN, Clock::now() + readTimeout)); }
    bool is_writable() const override { return !closed && waitFor(POLLOUT, Clock::now() + writeTimeout); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (closed)
            return -1;
        if (pendingAt < pending.size())
            return serve(pending, pendingAt, ptr, size);
        while (inHead) {
            if (const char *refusal = takeHeadLines()) {
                refuse(refusal);
                return -1;
            }
            if (pendingAt < pending.size())
                return serve(pending, pendingAt, ptr, size);
            if (!inHead)
                break;
            char buffer[16 * 1024];
            const ssize_t got = receive(buffer, sizeof buffer, std::min(headEnds, Clock::now() + readTimeout));
            if (got <= 0) {
                // A head that is not whole by its deadline is not waited for any longer.
                close();
                return got == 0 ? 0 : -1;
            }
            raw.append(buffer, static_cast<size_t>(got));
        }
        if (rawAt < raw.size())
            return serve(raw, rawAt, ptr, size);
        return receive(ptr, size, Clock::now() + readTimeout);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (closed)
            return -1;
        // Set once, so retries within this call share one time limit. The call may write fewer
        // bytes than asked and returns how many it took.
        const Clock::time_point until = Clock::now() + writeTimeout;
        for (;;) {
            if (ssl) {
                // OpenSSL takes an int, so a larger size is cut down to INT_MAX for this call.
                const int rc = SSL_write(ssl, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
                if (rc > 0)
                    return rc;
                if (!waitForSsl(rc, until))
                    return -1;
                // The retry passes the same pointer and size, as OpenSSL requires after an
                // incomplete SSL_write.
                continue;
            }
            // MSG_NOSIGNAL, where it exists, makes a write to a closed connection return an error
            // instead of raising SIGPIPE, which would end the whole process by default.
            const ssize_t rc = ::send(sock, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)), noSignal);
            if (rc >= 0)
                return rc;
            if (interrupted())
                continue;
            if (!retryable() || !waitFor(POLLOUT, until))
                return -1;
        }
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { addressOf(sock, true, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { addressOf(sock, false, ip, port); }
    socket_t socket() const override { return sock; }

private:
    bool buffered() const
    {
        // SSL_pending counts bytes OpenSSL has already decrypted; polling the socket would not
        // report them.
        return pendingAt < pending.size() || rawAt < raw.size() || (ssl && SSL_pending(ssl) > 0);
    }

    // Copies at most `size` bytes and moves `at` on. Ten bytes read four at a time come out as 4,
    // 4 and 2, after which the string is emptied for reuse.
    static ssize_t serve(std::string &from, size_t &at, char *ptr, size_t size)
    {
        const size_t n = std::min(size, from.size() - at);
        std::memcpy(ptr, from.data() + at, n);
        at += n;
        if (at == from.size()) {
            from.clear();
            at = 0;
        }
        return static_cast<ssize_t>(n);
    }

    // Moves the complete lines of the head that have arrived to what the library reads. Returns the
    // status line of the refusal (and any header it needs) once the head is longer than it may be,
    // asks for another method than GET or HEAD, or announces a body.
    const char *takeHeadLines()
    {
        static const char tooLarge[] = "431 Request Header Fields Too Large";
        while (inHead) {
            const bool requestLine = headBytes == 0;
            const size_t end = raw.find('\n', rawAt);
            if (end == std::string::npos)
                return headBytes + (raw.size() - rawAt) <= HeadGuard::headLimitBytes ? nullptr : tooLarge;
            std::string line = raw.substr(rawAt, end + 1 - rawAt);
            rawAt = end + 1;
            if (rawAt == raw.size()) {
                raw.clear();
                rawAt = 0;
            }
            headBytes += line.size();
            if (headBytes > HeadGuard::headLimitBytes)
                return tooLarge;
            if (requestLine && line != "\r\n" && line != "\n" && line.compare(0, 4, "GET ") != 0 &&
                line.compare(0, 5, "HEAD ") != 0)
                return "405 Method Not Allowed\r\nAllow: GET, HEAD";
            if (line == "\r\n" || line == "\n")
                inHead = false;
            else if (startsWithNoCase(line, "range:"))
                line = HeadGuard::rangeHeader + line.substr(5);
            else if (announcesBody(line))
                return "413 Content Too Large";
            pending += line;
        }
        return nullptr;
    }

    // "Transfer-Encoding" in any form, or a "Content-Length" other than 0.
    static bool announcesBody(const std::string &line)
    {
        if (startsWithNoCase(line, "transfer-encoding:"))
            return true;
        if (!startsWithNoCase(line, "content-length:"))
            return false;
        const size_t value = line.find_first_not_of(" \t", 15);
        const size_t valueEnd = line.find_last_not_of(" \t\r\n");
        return value == std::string::npos || valueEnd < value || line.compare(value, valueEnd + 1 - value, "0") != 0;
    }

    void refuse(const char *status)
    {
        const std::string answer = std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        write(answer.data(), answer.size());
        close();
    }

    void close()
    {
        // Only the sending side is shut down here. The descriptor stays open until closeSocket(),
        // while the flag makes later reads and writes return -1.
        closed = true;
        ::shutdown(sock, shutWrite);
    }

    // Reads what has arrived, waiting until `until` at most: the count, 0 at the end of the
    // connection, -1 on an error or when the time is up.
    ssize_t receive(char *ptr, size_t size, Clock::time_point until)
    {
        for (;;) {
            if (ssl) {
                const int rc = SSL_read(ssl, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
                if (rc > 0)
                    return rc;
                // The peer ended the encrypted session properly, which is reported like a plain
                // connection's end.
                if (SSL_get_error(ssl, rc) == SSL_ERROR_ZERO_RETURN)
                    return 0;
                // An encrypted read may have to wait until the socket can be written, so OpenSSL
                // is asked which direction it needs.
                if (!waitForSsl(rc, until))
                    return -1;
                continue;
            }
            const ssize_t rc = ::recv(sock, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
            if (rc >= 0)
                return rc;
            if (interrupted())
                continue;
            if (!retryable() || !waitFor(POLLIN, until))
                return -1;
        }
    }

    // After an encrypted call that did not complete: waits for what it needs, false when it
    // failed for good or the time is up.
    bool waitForSsl(int rc, Clock::time_point until) const
    {
        // SSL_get_error must directly follow the call that returned `rc`, in the same thread,
        // because it also looks at OpenSSL's error queue.
        switch (SSL_get_error(ssl, rc)) {
        case SSL_ERROR_WANT_READ:
            return waitFor(POLLIN, until);
        case SSL_ERROR_WANT_WRITE:
            return waitFor(POLLOUT, until);
        default:
            return false;
        }
    }

    bool waitFor(short events, Clock::time_point until) const
    {
        for (;;) {
            // Worked out again on each round, so an interrupted poll does not extend the wait.
            // With 0 ms left the socket is still polled once without waiting.
            const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
            if (left < 0)
                return false;
            pollfd descriptor{sock, events, 0};
            const int rc = pollOne(&descriptor, static_cast<int>(std::min<long long>(left, INT_MAX)));
            // A hang-up or socket error counts as ready too; the read or write that follows finds
            // out which it was.
            if (rc > 0)
                return true;
            if (rc == 0 || !interrupted())
                return false;
        }
    }

    // Must outlive the stream's last read or write; the server functions below close it after the
    // requests are done.
    socket_t sock;
    SSL *ssl;
    milliseconds readTimeout;
    milliseconds writeTimeout;
    bool inHead = false;
    bool closed = false;
    size_t headBytes = 0;
    Clock::time_point headEnds;
    std::string raw; // arrived, not yet handed on
    size_t rawAt = 0;
    std::string pending; // head lines ready for the library
    size_t pendingAt = 0;
};

using Process = std::function<bool(httplib::Stream &, bool closeConnection, bool &connectionClosed)>;

// The library's own loop over the requests of one connection, with every head under its deadline:
// the first one's counts from the moment the connection was taken. While other clients wait for a
// worker, the connection is closed after its current reply, or at once when no request is coming.
bool serveRequests(GuardedStream &stream, const ConnectionPool::State &pool, const ConnectionRules &rules,
                   Clock::time_point firstHeadEnds, const Process &process)
{
    bool ok = false;
    Clock::time_point headEnds = firstHeadEnds;
    for (size_t count = rules.keepAliveRequests; count > 0 && !pool.stopping; --count) {
        if (count != rules.keepAliveRequests) {
            if (!stream.waitForRequest(rules.keepAlive, pool))
                break;
            headEnds = Clock::now() + HeadGuard::headDeadline;
        }
        stream.beginHead(headEnds);
        bool closed = false;
        ok = process(stream, count == 1 || pool.crowded, closed);
        if (!ok || closed)
            break;
    }
    return ok;
}

// The library listens with a backlog of 5: of a burst of new clients (a load balancer opening its
// connections, many machines starting at once) all but a few have their connection attempts dropped
// by the system and retried only a second or more later. Called again on the listening socket,
// listen() takes the system's largest backlog instead (Linux; Windows keeps the first one).
void acceptManyWaiting(socket_t listening)
{
    if (listening != INVALID_SOCKET)
        ::listen(listening, SOMAXCONN);
}

// What both servers set up alike, through the library's public setters: its timeouts as the rules
// have them, the listening socket's options (noting which socket listens), and the pool, made when
// the server starts listening, which is after it bound its socket.
void guard(httplib::Server &server, const ConnectionRules &rules, const std::shared_ptr<ConnectionPool::State> &pool,
           std::atomic<socket_t> &listening)
{
    server.set_read_timeout(rules.readTimeout);
    server.set_write_timeout(rules.writeTimeout);
    server.set_keep_alive_timeout(rules.keepAlive.count());
    server.set_keep_alive_max_count(rules.keepAliveRequests);
    // Called for each address the library tries until one binds; the last one listens.
    server.set_socket_options([options = rules.socketOptions, &listening](socket_t sock) {
        listening = sock;
        if (options)
            options(sock);
    });
    server.new_task_queue = [workers = rules.workers, pool, &listening] {
        acceptManyWaiting(listening);
        return new ConnectionPool(workers, pool);
    };
}

} // namespace

GuardedServer::GuardedServer(const ConnectionRules &rules) : rules(rules) { guard(*this, rules, pool, listening); }

GuardedSslServer::GuardedSslServer(const char *certFile, const char *keyFile, const ConnectionRules &rules)
    : httplib::SSLServer(certFile, keyFile), rules(rules)
{
    guard(*this, rules, pool, listening);
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
    const Clock::time_point taken = Clock::now();
    makeNonBlocking(sock);
    GuardedStream stream(sock, nullptr, rules.readTimeout, rules.writeTimeout);
    const bool ok = serveRequests(stream, *pool, rules, taken + HeadGuard::headDeadline,
                                  [this](httplib::Stream &strm, bool closeConnection, bool &connectionClosed) {
                                      return process_request(strm, closeConnection, connectionClosed, nullptr);
                                  });
    closeSocket(sock);
    return ok;
}

bool GuardedSslServer::process_and_close_socket(socket_t sock)
{
    const Clock::time_point taken = Clock::now();
    makeNonBlocking(sock);
    bool ok = false;
    SSL *ssl = SSL_new(ssl_context());
    if (ssl && SSL_set_fd(ssl, sock) == 1) {
        GuardedStream stream(sock, ssl, rules.readTimeout, rules.writeTimeout);
        // The handshake is part of what a client must finish before its first head's deadline.
        if (stream.handshake(taken + HeadGuard::headDeadline)) {
            ok = serveRequests(stream, *pool, rules, taken + HeadGuard::headDeadline,
                               [this](httplib::Stream &strm, bool closeConnection, bool &connectionClosed) {
                                   return process_request(strm, closeConnection, connectionClosed, nullptr);
                               });
            SSL_shutdown(ssl);
        }
    }
    if (ssl)
        SSL_free(ssl);
    closeSocket(sock);
    return ok;
}
