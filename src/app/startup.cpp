#include "app/startup.h"

#include "app/mainwindow.h"
#include "platform/messagebox.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTranslator>

QList<QTranslator *> languageTranslators[2];

static void initResources()
{
    // The resources live in a static library; nothing else would pull them into the program.
    Q_INIT_RESOURCE(translations);
    Q_INIT_RESOURCE(resources);
}

int runVendrel(QApplication &app, const QStringList &arguments)
{
    initResources();
    QApplication::setApplicationName(QStringLiteral("vendrel"));
    QApplication::setApplicationVersion(QStringLiteral("0.0.1"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vendrel.png")));

    auto *parser = new QCommandLineParser;
    parser->setApplicationDescription(QObject::tr("Nimbra Package Manager"));
    parser->addHelpOption();
    parser->addVersionOption();
    parser->addOption({{QStringLiteral("u"), QStringLiteral("update")},
                       QCoreApplication::translate("main", "do self check")});
    parser->addOption({{QStringLiteral("i"), QStringLiteral("ignore")},
                       QCoreApplication::translate("main", "ignore missing packages")});
    parser->addOption({{QStringLiteral("b"), QStringLiteral("base")}, QCoreApplication::translate("main", "base dir"),
                       QStringLiteral("basedir"), QString()});
    parser->addOption({{QStringLiteral("y"), QStringLiteral("yes")},
                       QCoreApplication::translate(
                           "main", "answer every question with its default button, show no message box")});
    parser->addPositionalArgument(QStringLiteral("packages"), QCoreApplication::translate("main", "packages to check"));

    // Help, version and parse errors end the process here with 0, 0 and 1.
    parser->process(arguments);

    const QStringList checkPackages = parser->positionalArguments();

    for (auto &list : languageTranslators) {
        for (QTranslator *old : list) {
            QCoreApplication::removeTranslator(old);
            delete old;
        }
        list.clear();
    }
    auto *chinese = new QTranslator;
    languageTranslators[1].append(chinese);
    // A catalogue that fails to load stays in the list and translates nothing.
    (void)chinese->load(QStringLiteral(":/vendrel_zh.qm"));

    const bool selfCheck = parser->isSet(QStringLiteral("update"));
    const bool ignoreMissing = parser->isSet(QStringLiteral("ignore"));
    const QString base = parser->value(QStringLiteral("base"));
    MessageBoxes::setUnattended(parser->isSet(QStringLiteral("yes")));

    auto *window = new MainWindow(selfCheck, ignoreMissing, base, checkPackages);

    int code;
    if (!window->reloadToken()) {
        MessageBoxes::warning(nullptr, QObject::tr("No valid token"),
                              QObject::tr("Cannot find valid token, you may need to import one"));
        code = 3;
    } else {
        window->startFetch();
        if (checkPackages.isEmpty() && !selfCheck)
            window->show();
        code = app.exec();
    }

    delete window;
    delete parser;
    return code;
}
