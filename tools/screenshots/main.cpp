// vendrel-screenshots BASE OUTDIR LANGUAGE: opens the main window on the base directory BASE (whose
// config.ini points at a running repository), waits for the catalogue, and writes OUTDIR/mainwindow
// and OUTDIR/catalogue (each with "-zh" for LANGUAGE "zh") as PNG files: the local packages, and the
// catalogue tree with the first package selected. Run it on the offscreen platform.
#include "gui/languages.h"
#include "core/session.h"
#include "gui/mainwindow.h"
#include "gui/questionboxes.h"
#include "local/localdatabase.h"
#include "server/pkgtreemodel.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTreeView>

#include <cstdio>

namespace {

bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

bool save(QWidget &window, const QString &path)
{
    QCoreApplication::processEvents();
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 4 || (arguments[3] != QLatin1String("en") && arguments[3] != QLatin1String("zh"))) {
        std::fprintf(stderr, "usage: vendrel-screenshots BASE OUTDIR en|zh\n");
        return 1;
    }
    loadLanguageTranslators();
    MessageBoxQuestions boxes;
    Session session(arguments[1], boxes);
    MainWindow window(session);
    const bool chinese = arguments[3] == QLatin1String("zh");
    window.setLanguage(chinese ? 1 : 0);
    if (!window.reloadToken() || !window.startFetch()) {
        std::fprintf(stderr, "no token in %s/config.ini\n", qPrintable(arguments[1]));
        return 1;
    }
    window.show();
    // The form's size, whatever the off-screen display measures.
    window.resize(879, 566);
    if (!waitFor([&window] { return window.catalogueModel() != nullptr; }, 30000)) {
        std::fprintf(stderr, "the catalogue did not arrive\n");
        return 1;
    }
    const QString suffix = chinese ? QStringLiteral("-zh.png") : QStringLiteral(".png");
    const QDir out(arguments[2]);
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    tabs->setCurrentIndex(0);
    if (!save(window, out.filePath(QStringLiteral("mainwindow") + suffix)))
        return 1;
    tabs->setCurrentIndex(1);
    auto *tree = window.findChild<QTreeView *>(QStringLiteral("treeViewAbsPkg"));
    const QModelIndex first = tree->model()->index(0, 0);
    tree->expand(first);
    tree->setCurrentIndex(first);
    return save(window, out.filePath(QStringLiteral("catalogue") + suffix)) ? 0 : 1;
}
