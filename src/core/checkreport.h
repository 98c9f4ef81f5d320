#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// What a run without the main window did, told to scripts as one JSON document (--json): each
// package with its versions, what was done to it and each of its files that is not in place, and
// how the run ended. The words in it are fixed and English whatever the language of the run; only
// the reasons given for files are the run's own texts.
struct CheckReport {
    enum class Command { Check, SelfCheck, List };

    // One file that is not on the disk with its checksum at the end of the run.
    struct FileNotInPlace {
        QString path;
        // "missing", "damaged", "unreadable", or "notInstalled" where no verification followed.
        QString problem;
        // Why, in the run's language: the download's reason when it had one.
        QString reason;
    };

    struct Package {
        QString name;
        // Named on the command line (or installed, for a check of everything); false: brought in
        // as another package's dependency.
        bool requested = true;
        QString installed; // before the run; empty: not installed
        QString offered;   // the catalogue's newest; empty: the catalogue offers none
        // What the run did (see actionNames in checkreport.cpp for the words).
        QString action = QStringLiteral("none");
        bool verified = false;
        QList<FileNotInPlace> notInPlace;
    };

    Command command = Command::Check;
    QList<Package> packages;
    int exitCode = 0;
    // Why the run ended as it did where the code alone does not tell (3: "noToken",
    // "invalidServerUrl", "invalidPublicKey" or "fetchFailed"); empty: the usual name of the code.
    QString exitName;
    // A failed fetch: the server's or the network's words.
    QString failure;
    QString failureDetail;

    // The package called `name`, added at the end when there is none yet.
    Package &package(const QString &name);

    // The document: {"format": "vendrel-report", "version": 1, "command", "exit": {"code", "name",
    // "meaning"}, "error"?, "packages": [...]}, as docs/unattended.md shows it.
    QJsonObject toJson() const;
    // The document as text for a terminal or a pipe: indented, and every character outside ASCII
    // written as its \u escape, so that it reads the same in any console encoding and nothing in it
    // can act on a terminal.
    QString toText() const;

    // The name and meaning of `code` for `command`.
    static QString nameOf(Command command, int code);
    static QString meaningOf(const QString &name);

    // The version of the document's shape; raised only when a key changes its meaning or goes.
    static constexpr int formatVersion = 1;
};
