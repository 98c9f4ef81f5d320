#pragma once

#include "local/localpackage.h"

#include <QString>
#include <QStringList>

// The record of installed packages and files, kept in one SQLite file on the default connection.
// Failures are reported only through the results; nothing is shown or logged.
class LocalDatabase
{
public:
    explicit LocalDatabase(const QString &path);
    ~LocalDatabase();
    LocalDatabase(const LocalDatabase &) = delete;
    LocalDatabase &operator=(const LocalDatabase &) = delete;

    bool open();
    // The database file, as given.
    QString path() const { return file; }
    bool createTables();
    // Appends every stored package with its files and returns true, or appends nothing and returns
    // false when the store cannot be read (not open, or held by another program for longer than the
    // busy time-out): an empty store and an unreadable one are never the same answer.
    bool loadPackages(LocalPackageList &packages);
    // As loadPackages, but every package comes without its files, which loadFiles adds where they
    // are needed: a check of a few packages need not read the files of all.
    bool loadPackageRows(LocalPackageList &packages);
    // Gives each of `packages` (loaded by loadPackageRows) the files loadPackages would have given
    // it. False when the store cannot be read; no package is changed then.
    bool loadFiles(const LocalPackageList &packages);
    // Appends the names of the packages loadPackages loads, in its order, without reading their
    // files; appends nothing and returns false when the store cannot be read, as loadPackages does,
    // and also when its files cannot be queried.
    bool loadPackageNames(QStringList &names);
    bool savePackage(const QString &name, const QString &run, const QString &readme, const QString &version,
                     const QString &vreadme, int vid);
    bool saveFile(int vid, int fid, const QString &path, const QString &checksum);
    bool deletePackage(const QString &name);

    // One download's packages and files are recorded together or not at all.
    bool transaction();
    bool commit();
    void rollback();
    // Why the last statement that failed did, as the database said it.
    QString lastError() const;

    // How long a statement waits for another program that holds the store, reading or writing.
    static constexpr int busyTimeoutMs = 5000;

private:
    QString file;
};
