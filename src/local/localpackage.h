#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

// One installed file of a package's installed version.
struct LocalFile {
    int vid = 0;
    int fid = 0;
    QString path;
    QString checksum;
    QUrl url; // set just before a download, never stored
};

// One installed package with the files of its installed version.
struct LocalPackage {
    QString name;
    QString run;
    QString readme;
    QString version;
    QString vreadme;
    int vid = 0;
    std::vector<std::shared_ptr<LocalFile>> files;
};

using LocalPackageList = std::vector<std::shared_ptr<LocalPackage>>;

// Records travel by pointer in queued signals (the verification thread) and in QVariant-based tests.
Q_DECLARE_METATYPE(LocalPackage *)
Q_DECLARE_METATYPE(LocalFile *)
