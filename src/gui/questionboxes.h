#pragma once

#include "ask/questions.h"

#include <QString>

class QWidget;

// The engine's questions as the program's message boxes (through MessageBoxes, so that in a window
// run with --yes they answer as every other box does).
class MessageBoxQuestions : public Questions
{
public:
    // `window` lends its title to the questions about what it shows; with `overWindow` the boxes
    // about a choice made in it sit over it.
    explicit MessageBoxQuestions(QWidget *window = nullptr, bool overWindow = false);
    // Boxes of a run without a window, titled `title` where a window would lend its own.
    explicit MessageBoxQuestions(const QString &title);

    bool retryDownload(const QString &path, const QString &failure) override;
    bool endProgramHolding(const QString &destination, const QStringList &programs) override;
    void fileNotReplaced(const QString &destination) override;
    void folderNotCreated(const QString &folder) override;
    bool forgetRemovedPackage(const QString &name) override;
    bool downloadNeeded(const QList<Package> &missing, const QList<Package> &outdated,
                        const QList<Package> &dependencies) override;
    bool installDespiteUnmet(const QString &name, const QString &version, const QString &unmet) override;
    bool replaceWithOlder(const QString &name, const QString &installed, const QString &older) override;
    bool updateProgram(const QString &version) override;
    bool importToken() override;
    bool downloadDamagedAgain(int missing, int damaged) override;
    QString tokenFileToImport() override;
    void notify(const Notice &notice) override;

    // The one instance the windows hand to the engine.
    static MessageBoxQuestions &instance();

private:
    QString windowTitle() const;
    QWidget *over() const;

    QWidget *window = nullptr;
    bool overWindow = false;
    QString title;
};
