#include "gui/languages.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

QList<QTranslator *> languageTranslators[2];

void initProgramResources()
{
    Q_INIT_RESOURCE(translations);
    Q_INIT_RESOURCE(resources);
}

void loadLanguageTranslators()
{
    initProgramResources();
    for (auto &list : languageTranslators) {
        for (QTranslator *old : list) {
            QCoreApplication::removeTranslator(old);
            delete old;
        }
        list.clear();
    }
    // The program's catalogue, then Qt's own texts (qtbase_zh_CN: standard buttons and dialogs). A
    // catalogue that fails to load stays in the list and translates nothing.
    for (const QString &catalogue : {QStringLiteral(":/vendrel_zh.qm"), QStringLiteral(":/qtbase_zh_CN.qm")}) {
        auto *translator = new QTranslator;
        languageTranslators[1].append(translator);
        (void)translator->load(catalogue);
    }
}

int systemLanguage()
{
    return QLocale::languageToString(QLocale::system().language()) == QLatin1String("Chinese") ? 1 : 0;
}
