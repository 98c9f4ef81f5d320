#include "download/downloaddialog.h"

#include "ui_downloaddialog.h"

#include "local/localpackage.h"
#include "platform/messagebox.h"
#include "server/serverapi.h"

#include <QDebug>

#include <limits>

DownloadDialog::DownloadDialog(const QString &baseDir, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::DownloadDialog>()), downloadManager(baseDir)
{
    ui->setupUi(this);

    connect(&downloadManager, &DownloadManager::finishOneFile, this,
            [this](const QUrl &url, LocalFile *file, const QString &fileName) {
                finishedOneFile(url, file, QFileInfo(fileName));
            });
    connect(&downloadManager, &DownloadManager::reportError, this, &DownloadDialog::reportError);
    connect(&downloadManager, &DownloadManager::infoDownloadProgress, this, &DownloadDialog::downloadProgress);
    connect(&downloadManager, &DownloadManager::infoBeginFilePath, this, &DownloadDialog::beginFilePath);
    connect(&downloadManager, &DownloadManager::finished, this, &DownloadDialog::finishedAll);
    connect(&downloadManager, &DownloadManager::canceled, this, &DownloadDialog::canceled);
    connect(&tokenVerifyManager, &TokenVerifyManager::finished, this, &DownloadDialog::tokenVerifyFinished);
    connect(&tokenVerifyManager, &TokenVerifyManager::reportError, this, &DownloadDialog::tokenVerifyError);
    connect(ui->pushButtonCancel, &QPushButton::clicked, this, &DownloadDialog::reject);
}

DownloadDialog::~DownloadDialog() = default;

int DownloadDialog::startDownload(const LocalTokenPtr &token, const QString &verifyUrl,
                                  const QList<LocalFile *> &files)
{
    this->token = token;
    tokenVerifyManager.verify(this->token, verifyUrl);
    ui->progressBarTotal->setRange(0, files.size());
    ui->progressBarTotal->setValue(0);
    ui->progressBarCurrent->setRange(0, 0);
    ui->progressBarCurrent->setValue(0);
    this->files = files;
    return exec();
}

QPair<QString, QString> DownloadDialog::speedText(qint64 bytes, qint64 elapsedMs)
{
    if (elapsedMs <= 0)
        return {QStringLiteral("N/A"), QString()};
    const double speed = bytes * 1000.0 / static_cast<double>(elapsedMs);
    QString unit;
    double number = speed;
    if (speed < 1024) {
        unit = QStringLiteral("bytes/sec");
    } else if (speed < 1048576) {
        unit = QStringLiteral("kB/s");
        number = speed / 1024;
    } else {
        unit = QStringLiteral("MB/s");
        number = speed / 1048576;
    }
    return {QString::asprintf("%.2f", number), unit};
}

void DownloadDialog::finishedOneFile(QUrl url, LocalFile *file, QFileInfo filename)
{
    Q_UNUSED(url)
    Q_UNUSED(filename)
    ui->progressBarTotal->setValue(ui->progressBarTotal->value() + 1);
    if (MessageBoxes::unattended() && file) {
        const QPair<QString, QString> speed = speedText(fileBytes, fileTime.elapsed());
        MessageBoxes::printLine(QStringLiteral("download %1/%2 %3 %4 bytes %5 %6")
                                    .arg(ui->progressBarTotal->value())
                                    .arg(ui->progressBarTotal->maximum())
                                    .arg(file->path)
                                    .arg(fileBytes)
                                    .arg(speed.first, speed.second)
                                    .trimmed());
    }
}

void DownloadDialog::reportError(QUrl url, QString reason)
{
    Q_UNUSED(url)
    ui->labelErrorMsg->setText(reason);
}

void DownloadDialog::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    fileBytes = bytesReceived;
    // A progress bar counts in int; files past 2 GiB are shown in coarser steps rather than
    // wrapping round to nonsense.
    qint64 received = bytesReceived;
    qint64 total = bytesTotal;
    while (total > std::numeric_limits<int>::max() || received > std::numeric_limits<int>::max()) {
        total /= 1024;
        received /= 1024;
    }
    ui->progressBarCurrent->setRange(0, static_cast<int>(total));
    ui->progressBarCurrent->setValue(static_cast<int>(received));

    const QPair<QString, QString> speed = speedText(bytesReceived, fileTime.elapsed());
    ui->labelSpeed->setText(speed.first);
    ui->labelUnit->setText(speed.second);
}

void DownloadDialog::beginFilePath(QString filepath)
{
    fileTime.restart();
    fileBytes = 0;
    ui->labelCurrentUrl->setText(filepath);
}

void DownloadDialog::finishedAll()
{
    MessageBoxes::about(this, tr("Finished Download"), tr("All Files Have Been Downloaded"));
    accept();
}

void DownloadDialog::canceled()
{
    MessageBoxes::about(this, tr("Canceled Download"), tr("User canceld download"));
    reject();
}

void DownloadDialog::tokenVerifyFinished()
{
    downloadToken = tokenVerifyManager.downloadToken();
    for (LocalFile *file : qAsConst(files)) {
        if (file)
            file->url = ServerApi::withDownloadToken(file->url, downloadToken);
    }
    downloadManager.appendFiles(files);
}

void DownloadDialog::tokenVerifyError(QString reason)
{
    qDebug() << "verify error" << reason;
    ui->labelErrorMsg->setText(tr("failed to verify token"));
    MessageBoxes::warning(this, windowTitle(),
                          tr("invalid token, may be expired, import a valid token and try agian"));
    // Unattended, nobody is there to press Cancel: the dialog would wait for ever.
    if (MessageBoxes::unattended())
        reject();
}
