// How fast vendrel-repo serves: 5 000 small files over one kept-alive connection, compared with
// what a client does with each file (inflate, SHA-256, write, rename), and the catalogue request
// at 50 000 packages, compared with the client reading that reply into records. Data is generated
// at run time; each figure is the median of three runs.
//
//   build/bench/bench_repo [files=5000] [packages=50000]
#include "benchdata.h"
#include "benchlib.h"

#include "platform/sha256.h"
#include "server/protocol.h"
#include "server/serverapi.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Makes an asynchronous request look synchronous: waiting on the spy runs an event loop, which the
// network manager needs in order to progress. Callers get only the bytes, and the loop over the
// small files takes an empty result as failure.
QByteArray fetch(QNetworkAccessManager &network, const QString &url)
{
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // If the reply had finished before the spy was attached, its signal would be missed and the
    // wait would last the full ten minutes.
    if (!reply->isFinished())
        finished.wait(600000);
    return reply->readAll();
}

// The values go into the query as they are, without percent-encoding, so both must consist of
// characters that are allowed in a URL. The same text is used in a hand-written request line
// further down.
QString credentials()
{
    return QStringLiteral("?token=%1&password=%2").arg(QLatin1String(BenchData::token), QLatin1String(BenchData::password));
}


// The request is assembled completely in advance, so the timed loop of the raw client only writes
// bytes and reads replies.
struct FileRef {
    QString path;
    QString sha256;
    QByteArray request;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int fileCount = argc > 1 ? QByteArray(argv[1]).toInt() : 5000;
    const int cataloguePackages = argc > 2 ? QByteArray(argv[2]).toInt() : 50000;
    QTemporaryDir dir;

    // 1. Small files over one kept-alive connection.
    BenchData::RepoShape small;
    small.packages = (fileCount + 1) / 2;
    small.versionsPerPackage = 1;
    small.filesPerVersion = 2;
    small.chainDepth = 0;
    small.libraries = 0;
    const BenchData::GeneratedRepo smallRepo = BenchData::writeRepository(small, dir.filePath("small"));
    BenchData::RepoServerProcess server;
    const QString url = server.start(smallRepo.directory);
    if (url.isEmpty()) {
        std::fprintf(stderr, "bench_repo: %s\n", qPrintable(server.error()));
        return 1;
    }
    QNetworkAccessManager network;
    const QString downloadToken =
        QJsonDocument::fromJson(fetch(network, url + Protocol::tokenVerifyPath + credentials())).object().value("data").toString();
    const QJsonArray catalogue =
        QJsonDocument::fromJson(fetch(network, url + Protocol::cataloguePath + credentials())).object().value("data").toArray();
    std::vector<FileRef> files;
    for (const QJsonValue &package : catalogue)
        for (const QJsonValue &version : package.toObject().value("ver").toArray())
            for (const QJsonValue &file : version.toObject().value("files").toArray())
                files.push_back({file.toObject().value("path").toString(), file.toObject().value("sha256").toString(),
                                 QByteArray("GET ") + Protocol::filePathPrefix + version.toObject().value("id").toString().toLatin1() + '/' +
                                     file.toObject().value("id").toString().toLatin1() + "?token=" + downloadToken.toLatin1() +
                                     " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
    files.resize(std::min<size_t>(files.size(), static_cast<size_t>(fileCount)));

    std::vector<QByteArray> bodies(files.size());
    std::vector<double> serveRuns, qnamRuns, clientRuns;
    for (int run = 0; run < 3; ++run) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(QUrl(url).port()));
        if (!socket.waitForConnected(30000))
            return 1;
        QByteArray buffer;
        QElapsedTimer timer;
        timer.start();
        for (size_t i = 0; i < files.size(); ++i) {
            socket.write(files[i].request);
            bodies[i] = BenchData::readHttpReply(socket, buffer, 30000);
            if (bodies[i].isEmpty()) {
                std::fprintf(stderr, "bench_repo: request %zu on the kept-alive connection failed\n", i + 1);
                return 1;
            }
        }
        serveRuns.push_back(timer.nsecsElapsed() / 1e6);

        // The same requests through QNetworkAccessManager's HTTP client, one after another as the program
        // sends them.
        timer.restart();
        for (size_t i = 0; i < files.size(); ++i) {
            const QByteArray &request = files[i].request;
            const QByteArray path = request.mid(4, request.indexOf(" HTTP/1.1") - 4);
            if (fetch(network, url + QString::fromLatin1(path)).isEmpty())
                return 1;
        }
        qnamRuns.push_back(timer.nsecsElapsed() / 1e6);

        // What the client does with each body once it has it.
        QDir target(dir.filePath(QStringLiteral("install%1").arg(run)));
        target.mkpath(".");
        timer.restart();
        for (size_t i = 0; i < files.size(); ++i) {
            const QByteArray content = qUncompress(bodies[i]);
            if (QString::fromLatin1(Sha256::hash(content).toHex()) != files[i].sha256)
                return 1;
            const QString final = target.filePath(files[i].path);
            target.mkpath(QFileInfo(final).path());
            QFile temporary(final + ".part");
            if (!temporary.open(QIODevice::WriteOnly) || temporary.write(content) != content.size())
                return 1;
            temporary.close();
            QFile::rename(temporary.fileName(), final);
        }
        clientRuns.push_back(timer.nsecsElapsed() / 1e6);
    }
    server.stop();
    const double serve = BenchLib::median(serveRuns), qnam = BenchLib::median(qnamRuns), client = BenchLib::median(clientRuns);
    std::printf("files served over one kept-alive connection: %zu of %d bytes\n", files.size(), small.fileSize);
    std::printf("  raw client:            %8.1f ms total, %6.3f ms per request\n", serve, serve / files.size());
    std::printf("  QNetworkAccessManager: %8.1f ms total, %6.3f ms per request\n", qnam, qnam / files.size());
    std::printf("  client's own work (inflate, SHA-256, write, rename): %8.1f ms total, %6.3f ms per file\n", client,
                client / files.size());
    std::printf("  serving / client's own work: %.2f\n", serve / client);

    // 2. The catalogue at many packages.
    BenchData::RepoShape big;
    big.packages = cataloguePackages;
    big.filesPerVersion = 1;
    big.distinctSources = 64;
    QElapsedTimer timer;
    timer.start();
    const BenchData::GeneratedRepo bigRepo = BenchData::writeRepository(big, dir.filePath("big"));
    const double generated = timer.nsecsElapsed() / 1e6;
    timer.restart();
    const QString bigUrl = server.start(bigRepo.directory);
    const double loaded = timer.nsecsElapsed() / 1e6;
    if (bigUrl.isEmpty()) {
        std::fprintf(stderr, "bench_repo: %s\n", qPrintable(server.error()));
        return 1;
    }
    std::vector<double> gzipRuns, plainRuns, readRuns;
    QByteArray body;
    for (int run = 0; run < 3; ++run) {
        timer.restart();
        body = fetch(network, bigUrl + Protocol::cataloguePath + credentials());
        gzipRuns.push_back(timer.nsecsElapsed() / 1e6);

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(QUrl(bigUrl).port()));
        if (!socket.waitForConnected(30000))
            return 1;
        QByteArray buffer;
        timer.restart();
        socket.write(QByteArray("GET ") + Protocol::cataloguePath + credentials().toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        if (BenchData::readHttpReply(socket, buffer, 30000).size() != body.size())
            return 1;
        plainRuns.push_back(timer.nsecsElapsed() / 1e6);

        // What the client does with the reply once it has it: the records it reads.
        ServerApi::ReplyOutcome reply;
        reply.httpStatus = 200;
        reply.body = body;
        PackageList packages;
        timer.restart();
        if (!ServerApi::evaluateCatalogue(reply, packages).ok || int(packages.size()) != cataloguePackages)
            return 1;
        readRuns.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("catalogue of %d packages (%lld file entries): generated in %.0f ms, vendrel-repo loaded it in %.0f ms\n",
                cataloguePackages, bigRepo.fileEntries, generated, loaded);
    const double gzipMs = BenchLib::median(gzipRuns), readMs = BenchLib::median(readRuns);
    std::printf("  request, gzip (as the program asks): %8.1f ms (%d bytes of JSON)\n", gzipMs, body.size());
    std::printf("  request, uncompressed (raw client):  %8.1f ms\n", BenchLib::median(plainRuns));
    std::printf("  the client reading the reply into records: %8.1f ms\n", readMs);
    std::printf("  gzip request / the client's reading: %.2f\n", gzipMs / readMs);
    return 0;
}
