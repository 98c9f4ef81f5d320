#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class FetchListDialog;
}
class CatalogueFetch;

// A modal progress dialog around one catalogue fetch; accepted once the catalogue has arrived.
class FetchListDialog : public QDialog
{
    Q_OBJECT
public:
    // Shows `fetch`, which must outlive the dialog.
    explicit FetchListDialog(CatalogueFetch &fetch, QWidget *parent = nullptr);
    ~FetchListDialog() override;

    // Starts the fetch and waits for its end; Accepted once the catalogue has arrived (the
    // fetch's catalogue()).
    int run();

    // After a rejected run: whether it failed (rather than being cancelled), and why.
    bool failed() const { return !failure.isEmpty(); }
    const QString &failureReason() const { return failure; }

public slots:
    void finished();
    void reportError(QString reason);
    void downloadProgress(qint64 bytesReceived, qint64 bytesToRead);

private:
    Ui::FetchListDialog *ui;
    CatalogueFetch &fetch;
    QString failure;
};
