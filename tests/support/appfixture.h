#pragma once

#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/modalanswerer.h"
#include "support/tempbasedir.h"

#include "core/session.h"
#include "core/updatecheck.h"
#include "gui/questionboxes.h"

#include <memory>

class MainWindow;
class Questions;

// One run of the program in-process: a base directory configured for a local test server with a
// default token, a modal-box answerer, and the process end caught instead of taken.
struct AppFixture {
    HttpTestServer server;
    TempBaseDir base;
    ModalAnswerer answerer;
    int exitCode = -1;

    explicit AppFixture(const QMap<QString, QString> &extraConfig = {});
    ~AppFixture();

    QString db() const { return base.filePath(QStringLiteral("local.db")); }

    // Installs a package: its files on disk and its rows in the store.
    void install(const QString &name, const QString &version, int vid, const QList<FakeRepository::File> &files,
                 const QString &run = QString());

    // Runs the program through its start-up as `vendrel -b BASE arguments...` would, to the end
    // of the run: its exit code, or -3 when it did not end in time.
    int runProgram(const QStringList &arguments);
    // Runs the check `options` describe with no window at all, on a session of its own asking
    // `questions`: the exit code, or -3 when it did not end in time.
    int runCheck(const UpdateCheck::Options &options, Questions &questions);

    // The session a window of the test works on, made on first use; its questions are message
    // boxes, which `answerer` answers.
    Session &session();
    MessageBoxQuestions boxes;
    // Loads the token, starts the start-up fetch and waits until the catalogue is shown.
    bool showCatalogue(MainWindow &window);

private:
    std::unique_ptr<Session> made;
};
