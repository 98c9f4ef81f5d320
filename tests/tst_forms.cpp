// The dialogs' forms: every widget where it belongs, with its class and text, and the fixed sizes.
#include "gui/downloaddialog.h"
#include "gui/localfileverifydialog.h"
#include "core/cataloguefetch.h"
#include "core/session.h"
#include "gui/fetchlistdialog.h"
#include "support/testnetwork.h"
#include "support/scriptedquestions.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestForms : public QObject
{
    Q_OBJECT

    ScriptedQuestions questions;
    InstallJob job{BaseDir(QDir::tempPath()), testNetwork(), questions};
    QTemporaryDir base;
    Session session{base.path(), questions};
    CatalogueFetch fetch{session, false};

    std::unique_ptr<QDialog> make(const QString &dialog)
    {
        if (dialog == "DownloadDialog")
            return std::make_unique<DownloadDialog>(job);
        if (dialog == "FetchListDialog")
            return std::make_unique<FetchListDialog>(fetch);
        DownloadPlanning::Target target;
        target.baseDir = BaseDir(QDir::tempPath());
        target.serverUrl = QStringLiteral("http://127.0.0.1:1");
        target.questions = &questions;
        target.network = &testNetwork();
        return std::make_unique<LocalFileVerifyDialog>(target);
    }

private slots:
    void dialogsHaveFixedSizeAndTitle_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("title");
        QTest::newRow("download") << "DownloadDialog" << QSize(503, 192) << "Download Files";
        QTest::newRow("fetch") << "FetchListDialog" << QSize(400, 100) << "Fetch Package List";
        QTest::newRow("verify") << "LocalFileVerifyDialog" << QSize(569, 245) << "Verify Local Files";
    }
    void dialogsHaveFixedSizeAndTitle()
    {
        QFETCH(QString, dialog);
        QFETCH(QSize, size);
        QFETCH(QString, title);
        const auto window = make(dialog);
        QCOMPARE(window->objectName(), dialog);
        QCOMPARE(window->size(), size);
        // Equal minimum and maximum sizes are what keep the user from resizing the window;
        // checking size() alone would not show that.
        QCOMPARE(window->minimumSize(), size);
        QCOMPARE(window->maximumSize(), size);
        QCOMPARE(window->windowTitle(), title);
    }

    void widgetsSitWhereTheFormPutsThem_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("alignment"); // 0: not checked
        // Kept as an int because the column is one; labels whose row carries 0 skip the
        // comparison.
        const int rightCentre = Qt::AlignRight | Qt::AlignVCenter;
        const QString d = "DownloadDialog", f = "FetchListDialog", v = "LocalFileVerifyDialog";
        QTest::newRow("d cancel") << d << "pushButtonCancel" << "QPushButton" << QRect(210, 160, 89, 25) << "Cancel" << 0;
        // The empty text in the rows of bars, the log and the list is a filler: only labels and
        // buttons have their text compared.
        QTest::newRow("d total") << d << "progressBarTotal" << "QProgressBar" << QRect(90, 20, 391, 23) << "" << 0;
        QTest::newRow("d current") << d << "progressBarCurrent" << "QProgressBar" << QRect(90, 80, 391, 23) << "" << 0;
        QTest::newRow("d label") << d << "label" << "QLabel" << QRect(10, 20, 67, 17) << "Total:" << rightCentre;
        QTest::newRow("d url") << d << "labelCurrentUrl" << "QLabel" << QRect(90, 60, 391, 17) << "" << 0;
        QTest::newRow("d label_2") << d << "label_2" << "QLabel" << QRect(10, 80, 71, 17) << "Current:" << rightCentre;
        QTest::newRow("d error") << d << "labelErrorMsg" << "QLabel" << QRect(90, 130, 391, 20) << "" << 0;
        QTest::newRow("d speed") << d << "labelSpeed" << "QLabel" << QRect(226, 110, 81, 20) << "N/A" << rightCentre;
        QTest::newRow("d unit") << d << "labelUnit" << "QLabel" << QRect(320, 110, 67, 21) << "" << 0;
        QTest::newRow("f label") << f << "label" << "QLabel" << QRect(10, 30, 71, 17) << "FetchList:" << 0;
        QTest::newRow("f bar") << f << "progressBar" << "QProgressBar" << QRect(90, 30, 301, 23) << "" << 0;
        QTest::newRow("f cancel") << f << "pushButtonCancel" << "QPushButton" << QRect(150, 70, 89, 25) << "Cancel" << 0;
        QTest::newRow("v label") << v << "label" << "QLabel" << QRect(10, 20, 67, 31) << "Package:" << rightCentre;
        QTest::newRow("v package bar") << v << "progressBarPkg" << "QProgressBar" << QRect(90, 20, 201, 31) << "" << 0;
        QTest::newRow("v label_2") << v << "label_2" << "QLabel" << QRect(10, 76, 67, 21) << "File:" << rightCentre;
        QTest::newRow("v file bar") << v << "progressBarFile" << "QProgressBar" << QRect(90, 70, 201, 31) << "" << 0;
        // The log ends at y = 120 + 111 = 231 and the list beside it at 10 + 221 = 231, so their
        // lower edges line up inside the window's height of 245. Change one and the other has to
        // follow.
        QTest::newRow("v log") << v << "plainTextEditLog" << "QPlainTextEdit" << QRect(10, 120, 281, 111) << "" << 0;
        QTest::newRow("v failed") << v << "listWidgetFailed" << "QListWidget" << QRect(300, 10, 261, 221) << "" << 0;
    }
    void widgetsSitWhereTheFormPutsThem()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(int, alignment);
        const auto window = make(dialog);
        // Searches the whole tree below this one dialog, so "label" and "pushButtonCancel" may
        // occur in several dialogs without being confused.
        auto *widget = window->findChild<QWidget *>(name);
        // Names the missing widget in the failure and ends the row before the null pointer is
        // used.
        QVERIFY2(widget, qPrintable(name));
        // className() gives the most derived class, so a subclass put in place of the plain widget
        // fails here although a cast would accept it.
        QCOMPARE(QString(widget->metaObject()->className()), className);
        QCOMPARE(widget->geometry(), geometry);
        // The cast gives null for other classes, so each kind of widget gets only the checks that
        // fit it.
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            QCOMPARE(label->text(), text);
            if (alignment)
                QCOMPARE(int(label->alignment()), alignment);
        }
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            QCOMPARE(button->text(), text);
    }

    void progressBarsStartEmpty()
    {
        const auto download = make("DownloadDialog");
        // QProgressBar replaces %v with the value and %m with the maximum, so the total bar reads
        // as a count, such as 3/10, and not as a percentage.
        QCOMPARE(download->findChild<QProgressBar *>("progressBarTotal")->format(), QStringLiteral("%v/%m"));
        for (const char *name : {"progressBarTotal", "progressBarCurrent"}) {
            auto *bar = download->findChild<QProgressBar *>(name);
            // A fresh QProgressBar has a maximum of 100 and a value of -1, so both zeros must have
            // been set. With the range 0..0 the bar shows as busy until a real maximum is known.
            QCOMPARE(bar->maximum(), 0);
            QCOMPARE(bar->value(), 0);
        }
        const auto fetch = make("FetchListDialog");
        QCOMPARE(fetch->findChild<QProgressBar *>("progressBar")->maximum(), 0);
        QCOMPARE(fetch->findChild<QProgressBar *>("progressBar")->value(), 0);
    }
};

QTEST_MAIN(TestForms)
#include "tst_forms.moc"
