#pragma once

#include "server/fetchlistmanager.h"

#include <QDialog>
#include <QUrl>

namespace Ui {
class FetchListDialog;
}

// A modal progress dialog around one catalogue fetch; accepted once the catalogue has arrived.
class FetchListDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FetchListDialog(QWidget *parent = nullptr);
    ~FetchListDialog() override;

    // Where the fetch keeps and revalidates the catalogue (FetchListManager::setCacheFile).
    void setCacheFile(const QString &path) { fetchListManager.setCacheFile(path); }
    // Whom the catalogue is believed from (FetchListManager::setTrust).
    void setTrust(const CatalogueTrust &trust) { fetchListManager.setTrust(trust); }
    // The network the fetch goes through (ApiRequest::setNetwork).
    void setNetwork(QNetworkAccessManager *shared) { fetchListManager.setNetwork(shared); }
    // The server named when a fetch fails, as at start.
    void setServerUrl(const QString &url) { serverUrl = url; }
    int fetch(const QUrl &url);
    const PackageList &packages() const;

    // After a rejected fetch: whether it failed (rather than being cancelled), and why.
    bool failed() const { return !failure.isEmpty(); }
    const QString &failureReason() const { return failure; }
    const FetchListManager &manager() const { return fetchListManager; }

public slots:
    void finished();
    void reportError(QString reason);
    void downloadProgress(qint64 bytesReceived, qint64 bytesToRead);

private:
    Ui::FetchListDialog *ui;
    FetchListManager fetchListManager;
    QString serverUrl;
    QString failure;
};
