#include "download/downloadmanager.h"

#include "local/localpackage.h"
#include "platform/messagebox.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/sha256.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

// The reply hands over at most this much at a time, so a fast server cannot pile a large body up
// in memory while the content is being inflated, hashed and written.
constexpr qint64 replyBufferBytes = 1 << 20;
constexpr int inflateWindowBytes = 256 * 1024;
constexpr int lengthPrefixBytes = 4;

int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

DownloadManager::DownloadManager(const QString &baseDir, QObject *parent)
    : QObject(parent), baseDir(baseDir), inflater(std::make_unique<z_stream>()), inflated(inflateWindowBytes, '\0')
{
    NetworkTimeout::apply(network);
    inflaterReady = inflateInit(inflater.get()) == Z_OK;
}

DownloadManager::~DownloadManager()
{
    // Destroying `network` aborts the reply in flight; that abort is not a failed download to ask
    // about. The partial temporary file would only be left behind in the user's temporary folder.
    if (reply)
        reply->disconnect(this);
    if (file.isOpen()) {
        file.close();
        QFile::remove(tempFilePath);
    }
    if (inflaterReady)
        inflateEnd(inflater.get());
}

void DownloadManager::appendFiles(const QList<LocalFile *> &files)
{
    for (LocalFile *item : files) {
        if (!item)
            continue;
        if (queue.isEmpty())
            QTimer::singleShot(0, this, &DownloadManager::startNextDownload);
        queue.append(item);
    }
    if (queue.isEmpty())
        QTimer::singleShot(0, this, &DownloadManager::finished);
}

void DownloadManager::startNextDownload()
{
    while (!queue.isEmpty()) {
        LocalFile *item = queue.takeFirst();
        emit infoBeginFilePath(item->path);

        QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/vendrelXXXXXX"));
        temp.setAutoRemove(false);
        bool opened = temp.open();
        const QString name = temp.fileName();
        temp.close();
        if (opened) {
            file.setFileName(name);
            opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
            if (!opened)
                QFile::remove(name);
        }
        if (!opened) {
            emit reportError(item->url, tr("failed to create temporary file for %1").arg(item->path));
            continue;
        }

        tempFilePath = name;
        currentUrl = item->url;
        currentFile = item;
        redirects = 0;
        resetContent();
        sendRequest(item->url);
        return;
    }
    emit finished();
}

void DownloadManager::sendRequest(const QUrl &url)
{
    reply = network.get(QNetworkRequest(url));
    reply->setReadBufferSize(replyBufferBytes);
    connect(reply, &QNetworkReply::finished, this, &DownloadManager::downloadFinished);
    connect(reply, &QNetworkReply::readyRead, this, &DownloadManager::downloadReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadManager::downloadProgress);
}

void DownloadManager::resetContent()
{
    body.clear();
    bodySize = 0;
    streamEnded = false;
    streamBroken = !inflaterReady || inflateReset(inflater.get()) != Z_OK;
    writeFailed = false;
    hash = std::make_unique<Sha256>();
    if (file.isOpen()) {
        if (!file.resize(0) || !file.seek(0))
            writeFailed = true;
    }
}

void DownloadManager::downloadReadyRead()
{
    if (!reply)
        return;
    const QByteArray data = reply->readAll();
    // The body of a redirect is not the file.
    if (httpStatus(reply) != 302)
        consume(data.constData(), data.size());
}

void DownloadManager::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    emit infoDownloadProgress(bytesReceived, bytesTotal);
}

void DownloadManager::consume(const char *data, qint64 size)
{
    bodySize += size;
    if (streamEnded || streamBroken || writeFailed)
        return;
    if (body.size() < lengthPrefixBytes) {
        // The length prefix only sized a buffer; a stream is taken whole whatever it claims.
        const qint64 take = std::min<qint64>(lengthPrefixBytes - body.size(), size);
        body.append(data, static_cast<int>(take));
        data += take;
        size -= take;
    }
    while (size > 0 && !streamEnded && !streamBroken) {
        const qint64 piece = std::min<qint64>(size, std::numeric_limits<uInt>::max());
        inflateInput(data, piece);
        data += piece;
        size -= piece;
    }
}

void DownloadManager::inflateInput(const char *data, qint64 size)
{
    z_stream &z = *inflater;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = static_cast<uInt>(size);
    do {
        z.next_out = reinterpret_cast<Bytef *>(inflated.data());
        z.avail_out = static_cast<uInt>(inflated.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const qint64 produced = inflated.size() - static_cast<qint64>(z.avail_out);
        if (produced > 0 && !writeFailed) {
            hash->update(inflated.constData(), produced);
            if (file.write(inflated.constData(), produced) != produced)
                writeFailed = true;
        }
        if (rc == Z_STREAM_END) {
            streamEnded = true;
        } else if (rc == Z_BUF_ERROR) {
            break; // needs more input
        } else if (rc != Z_OK) {
            streamBroken = true;
        }
    } while (!streamEnded && !streamBroken && !writeFailed && (z.avail_in > 0 || z.avail_out == 0));
    z.next_in = nullptr;
    z.avail_in = 0;
}

void DownloadManager::downloadFinished()
{
    QNetworkReply *done = reply;
    if (!done)
        return;
    const int status = httpStatus(done);
    const QByteArray rest = done->readAll();
    if (status != 302)
        consume(rest.constData(), rest.size());
    done->disconnect(this);
    done->deleteLater();
    reply = nullptr;

    bool failed = done->error() != QNetworkReply::NoError || writeFailed;
    if (status == 302) {
        const QUrl target = done->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (!target.isEmpty() && ++redirects <= maxRedirects) {
            // The new body starts from nothing: bytes of the redirect reply are not the file.
            resetContent();
            sendRequest(done->url().resolved(target));
            return;
        }
        failed = true;
    }
    if (failed) {
        discardTempFile();
        if (askRetry())
            startNextDownload();
        return;
    }

    // A damaged or unfinished stream gives empty content, as if nothing had arrived.
    const bool complete = bodySize > lengthPrefixBytes && streamEnded && !streamBroken;
    const QByteArray digest = complete ? hash->final() : Sha256::hash(QByteArray());
    if (QString::fromLatin1(digest.toHex()) != currentFile->checksum) {
        discardTempFile();
        if (askRetry())
            startNextDownload();
        return;
    }
    if (!complete && !file.resize(0)) {
        discardTempFile();
        if (askRetry())
            startNextDownload();
        return;
    }
    file.close();
    install();
    emit finishOneFile(currentUrl, currentFile, tempFilePath);
    startNextDownload();
}

void DownloadManager::discardTempFile()
{
    file.close();
    QFile::remove(tempFilePath);
}

bool DownloadManager::askRetry()
{
    MessageBoxSpec box;
    box.icon = QMessageBox::Warning;
    box.text = tr("Some file failed to download.");
    box.informativeText = tr("Do you want to retry?");
    box.buttons = QMessageBox::Retry | QMessageBox::Cancel;
    box.defaultButton = QMessageBox::Retry;
    box.unattendedAnswer = QMessageBox::Retry;
    box.repeatKey = QStringLiteral("retry:") + currentFile->path;
    box.repeatLimit = 3;
    box.afterLimit = QMessageBox::Cancel;
    if (MessageBoxes::show(box) == QMessageBox::Retry) {
        queue.prepend(currentFile);
        return true;
    }
    emit canceled();
    return false;
}

void DownloadManager::install()
{
    // The joined form is the one every reader uses too ("\" as a separator, links resolved).
    const QString destination = joinInsideBaseDir(baseDir, currentFile->path);
    if (destination.isEmpty()) {
        MessageBoxes::warning(nullptr, tr("Failed to move file"),
                              tr("faile to move file %1").arg(QDir(baseDir).filePath(currentFile->path)));
        QFile::remove(tempFilePath);
        return;
    }

    const QFileInfo info(destination);
    const auto stillThere = [&destination] {
        const QFileInfo now(destination);
        return now.exists() || now.isSymLink();
    };
    if (stillThere()) {
        // Ending the program can take the file with it; only a file still there is a failure.
        while (!QFile::remove(destination) && stillThere()) {
            MessageBoxes::warning(nullptr, tr("Failed to remove file"), tr("failed to remove file %1").arg(destination));
            MessageBoxSpec box;
            box.icon = QMessageBox::Information;
            box.title = tr("Do you want to kill process and retry ?");
            box.text = tr("The app may be running, do you want to kill process and retry ?");
            // Cancel is the way out when ending the program does not free the file.
            box.buttons = QMessageBox::Ok | QMessageBox::Cancel;
            box.defaultButton = QMessageBox::Ok;
            box.unattendedAnswer = QMessageBox::Ok;
            box.repeatKey = QStringLiteral("kill:") + destination;
            box.repeatLimit = 3;
            box.afterLimit = QMessageBox::Cancel;
            if (MessageBoxes::show(box) != QMessageBox::Ok)
                break;
            Platform::instance().killProcessesByImageName(info.fileName());
        }
    }

    const QDir directory = info.dir();
    if (!directory.exists() && !QDir().mkpath(directory.path()))
        MessageBoxes::warning(nullptr, tr("Failed to create directories"),
                              tr("failed to create directory %1").arg(directory.path()));

    if (!QFile::rename(tempFilePath, destination))
        MessageBoxes::warning(nullptr, tr("Failed to move file"), tr("faile to move file %1").arg(destination));

    if (QFile::exists(tempFilePath))
        QFile::remove(tempFilePath);
}
