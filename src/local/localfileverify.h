#pragma once

#include "local/localpackage.h"
#include "platform/paths.h"

#include <QMetaType>
#include <QString>
#include <QThread>

// Checks on its own thread that every recorded file of a package list exists and still has its
// recorded SHA-256, and reports each step through queued signals. It only reads the records.
//
// Closing the verification early: requestInterruption() makes run() return between two blocks
// or two files, and from then on nothing more is emitted, not even the outcome of the file in hand
// or verifyDone.
class LocalFileVerify : public QThread
{
    Q_OBJECT
public:
    LocalFileVerify(QObject *parent, const LocalPackageList &packages, const BaseDir &baseDir);

    // Bytes read and hashed at a time; one block is all the memory a file of any size needs.
    static constexpr qint64 blockSize = 1024 * 1024;

signals:
    void beginVerifyPackage(int index, LocalPackage *localPackage);
    void beginVerifyFile(int index, LocalFile *localFile);
    void fileNotExists(int index, LocalFile *localFile);
    void fileOpenFailed(int index, LocalFile *localFile);
    void fileChecksumMismatch(int index, LocalFile *localFile);
    void fileVerified(int index, LocalFile *localFile);
    void verifyDone();

protected:
    void run() override;

private:
    LocalPackageList packages;
    BaseDir baseDir;
};

