#include "gui/fetchlistdialog.h"

#include "core/cataloguefetch.h"
#include "gui/messagebox.h"
#include "ui_fetchlistdialog.h"

FetchListDialog::FetchListDialog(CatalogueFetch &fetch, QWidget *parent)
    : QDialog(parent), ui(new Ui::FetchListDialog), fetch(fetch)
{
    ui->setupUi(this);
    connect(&fetch, &CatalogueFetch::finished, this, &FetchListDialog::finished);
    connect(&fetch, &CatalogueFetch::reportError, this, &FetchListDialog::reportError);
    connect(&fetch, &CatalogueFetch::progress, this, &FetchListDialog::downloadProgress);
    connect(ui->pushButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

FetchListDialog::~FetchListDialog()
{
    // The form goes first; a request still in flight must not reach it afterwards.
    fetch.disconnect(this);
    delete ui;
}

int FetchListDialog::run()
{
    ui->progressBar->setRange(0, 0);
    ui->progressBar->setValue(0);
    failure.clear();
    if (!fetch.start())
        return Rejected;
    return exec();
}

void FetchListDialog::finished()
{
    // A reply that ends after Cancel has nobody waiting for it.
    if (!isVisible())
        return;
    accept();
}

void FetchListDialog::reportError(QString reason)
{
    if (!isVisible())
        return;
    failure = reason;
    // The same words and detail as a failed fetch at start: the server and the network's own words.
    const Questions::Notice failed = fetch.failedNotice(reason);
    Prompt box;
    box.icon = Prompt::Warning;
    box.title = failed.title;
    box.text = failed.text;
    box.informativeText = failed.informativeText;
    MessageBoxes::show(box, this);
    reject();
}

void FetchListDialog::downloadProgress(qint64 bytesReceived, qint64 bytesToRead)
{
    // A total of -1, Qt's mark for an unknown size, leaves the maximum at 0 and the bar busy, as
    // fetch() set it; 300 of 1000 bytes shows as 30%.
    ui->progressBar->setRange(0, static_cast<int>(bytesToRead));
    ui->progressBar->setValue(static_cast<int>(bytesReceived));
}
