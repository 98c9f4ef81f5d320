/*
 * Checks the Chinese translation catalogue from three sides: against the texts lupdate finds in
 * the sources, for placeholders kept in each translation, and through lookups in the compiled
 * catalogue. readTs() turns a .ts file into a flat list of TsMessage, and messageKey() gives the
 * identity by which two lists are compared. initTestCase() must run first, since it fills the
 * translator and the committed list that the other tests read. The path to the sources comes from
 * the environment variable VENDREL_SOURCE_DIR.
 */
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

#include <algorithm>
#include <memory>

// The compiled catalogue lives in the static core library; its resource must be registered by hand.
static void initTranslationResource() { Q_INIT_RESOURCE(translations); }

namespace {

// The null characters keep the parts apart: without them context "ab" with source "c" would get
// the same key as context "a" with source "bc".
QString messageKey(const QString &context, const QString &source, const QString &comment = QString())
{
    return context + QChar(0) + source + QChar(0) + comment;
}

// One message element of a .ts file. It is also built with a braced list in the catalogue test, so
// the order of the fields matters.
struct TsMessage
{
    QString context;
    QString source;
    QString comment;
    QString translation;
    // True when the translation element has no type attribute; a type such as "unfinished" makes
    // it false.
    bool finished = true;

    QString key() const { return messageKey(context, source, comment); }
    // Line breaks are written as \n so that each message takes one line in the warnings.
    QString describe() const
    {
        QString text = source;
        text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        QString line = context + QLatin1String(" | \"") + text + QLatin1Char('"');
        if (!comment.isEmpty())
            line += QLatin1String(" (comment \"") + comment + QLatin1String("\")");
        return line;
    }
};

// On failure this sets *error and returns the messages read so far. It does not clear *error on
// success, so callers pass in an empty string.
QVector<TsMessage> readTs(const QString &path, QString *error)
{
    QVector<TsMessage> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QLatin1String(": ") + file.errorString();
        return messages;
    }
    QXmlStreamReader xml(&file);
    // Kept across messages: the name element stands once at the head of a context and applies to
    // the messages after it, until the next name.
    QString context;
    TsMessage current;
    bool inMessage = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringRef name = xml.name();
            if (name == QLatin1String("message")) {
                current = TsMessage();
                current.context = context;
                inMessage = true;
            } else if (name == QLatin1String("name") && !inMessage) {
                context = xml.readElementText();
            } else if (name == QLatin1String("source") && inMessage) {
                current.source = xml.readElementText();
            } else if (name == QLatin1String("comment") && inMessage) {
                current.comment = xml.readElementText();
            } else if (name == QLatin1String("translation") && inMessage) {
                // The attribute has to be read before the text, because readElementText() moves
                // the reader on to the end tag.
                current.finished = xml.attributes().value(QLatin1String("type")).isEmpty();
                // Child elements are included because the default mode raises an error as soon as
                // a translation contains one.
                current.translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            // Appending at the end tag means the order of source, comment and translation inside a
            // message does not matter.
            messages.append(current);
            inMessage = false;
        }
    }
    // atEnd() also becomes true on malformed XML, so the loop ends normally and the error has to
    // be asked for here.
    if (xml.hasError())
        *error = QStringLiteral("%1:%2: %3").arg(path).arg(xml.lineNumber()).arg(xml.errorString());
    return messages;
}

QString committedCatalogue()
{
    return qEnvironmentVariable("VENDREL_SOURCE_DIR") + QLatin1String("/src/translations/vendrel_zh.ts");
}

// Sorting lets a translation reorder its markers: "%2 %1" and "%1 %2" both give %1, %2. Repeats
// are kept, so "%1 %1" differs from "%1", and "%v/%m" gives an empty list.
QStringList placeholders(const QString &text)
{
    static const QRegularExpression marker(QStringLiteral("%\\d+"));
    QStringList found;
    auto it = marker.globalMatch(text);
    while (it.hasNext())
        found << it.next().captured();
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void catalogueHoldsExactlyTheTextsTheSourcesLookUp();
    void translationsKeepTheirPlaceholders();
    void lookupsFindTheirContextAndExactText_data();
    void lookupsFindTheirContextAndExactText();
    void compiledCatalogueMatchesItsSource();

private:
    // Asked directly and not installed in the application, so a lookup without a match shows as an
    // empty string instead of the English text.
    QTranslator translator;
    QVector<TsMessage> committed;
};

void TestTranslations::initTestCase()
{
    // Needed before the load below, since the ":/" path cannot be found until the resource is
    // registered.
    initTranslationResource();
    QVERIFY(!qEnvironmentVariableIsEmpty("VENDREL_SOURCE_DIR"));
    QString error;
    committed = readTs(committedCatalogue(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // An empty list would let the loops over the committed messages pass without checking
    // anything.
    QVERIFY(!committed.isEmpty());
    QVERIFY(translator.load(QStringLiteral(":/vendrel_zh.qm")));
    QVERIFY(!translator.isEmpty());
    QCOMPARE(translator.language(), QString());
}

// Extracts the texts afresh into a temporary .ts file and compares the two sets of keys in both
// directions. Texts missing from the catalogue, stale ones and duplicates are all collected before
// the test fails, so one run shows everything there is to correct.
void TestTranslations::catalogueHoldsExactlyTheTextsTheSourcesLookUp()
{
#ifdef Q_OS_WIN
    QSKIP("lupdate is a tool of the build machine: the Linux suite checks the sources against the catalogue");
#endif
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString extractedPath = work.filePath(QStringLiteral("extracted.ts"));
    QProcess lupdate;
    lupdate.start(QStringLiteral(VENDREL_LUPDATE),
                  { QStringLiteral("-no-obsolete"), QStringLiteral("-locations"), QStringLiteral("none"),
                    QStringLiteral("-silent"), qEnvironmentVariable("VENDREL_SOURCE_DIR") + QLatin1String("/src"),
                    QStringLiteral("-ts"), extractedPath });
    // False if lupdate cannot be started as well as when it takes longer than two minutes.
    QVERIFY2(lupdate.waitForFinished(120000), qPrintable(lupdate.errorString()));
    // Diagnostics are printed but do not fail the test by themselves; the exit status and code
    // decide.
    const QByteArray diagnostics = lupdate.readAllStandardError().trimmed();
    if (!diagnostics.isEmpty())
        qWarning().noquote() << "lupdate:" << diagnostics;
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(lupdate.exitStatus(), QProcess::NormalExit);
    QCOMPARE(lupdate.exitCode(), 0);

    QString error;
    const QVector<TsMessage> extracted = readTs(extractedPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QHash<QString, TsMessage> inCatalogue;
    QStringList duplicated;
    for (const TsMessage &message : committed) {
        // The lookup has to come before the insert, because QHash::insert() replaces an equal key
        // and would hide the duplicate.
        if (inCatalogue.contains(message.key()))
            duplicated << message.describe();
        inCatalogue.insert(message.key(), message);
    }
    QHash<QString, TsMessage> inSources;
    for (const TsMessage &message : extracted)
        inSources.insert(message.key(), message);

    QStringList notInCatalogue;
    for (const TsMessage &message : qAsConst(inSources))
        if (!inCatalogue.contains(message.key()))
            notInCatalogue << message.describe();
    // The catalogue also carries the detail text of a file row, which no screen of the program shows.
    const QString fileDetail = TsMessage{QStringLiteral("QObject"), QStringLiteral("Name: %1\nPath: %2\nReadme: %3\n"), {}, {}}.key();
    QStringList notInSources;
    for (const TsMessage &message : qAsConst(inCatalogue))
        if (!inSources.contains(message.key()) && message.key() != fileDetail)
            notInSources << message.describe();
    // QHash has no fixed iteration order, so sorting keeps the output the same from run to run.
    notInCatalogue.sort();
    notInSources.sort();
    for (const QString &line : qAsConst(notInCatalogue))
        qWarning().noquote() << "looked up but missing from the catalogue:" << line;
    for (const QString &line : qAsConst(notInSources))
        qWarning().noquote() << "in the catalogue but never looked up:" << line;
    for (const QString &line : qAsConst(duplicated))
        qWarning().noquote() << "in the catalogue twice:" << line;
    QVERIFY2(notInCatalogue.isEmpty() && notInSources.isEmpty() && duplicated.isEmpty(),
             qPrintable(QStringLiteral("%1 missing, %2 stale, %3 duplicated")
                            .arg(notInCatalogue.size())
                            .arg(notInSources.size())
                            .arg(duplicated.size())));
}

void TestTranslations::translationsKeepTheirPlaceholders()
{
    // The Chinese warning about an unusable token file deliberately names no file.
    const QSet<QString> dropsPlaceholder{ messageKey(QStringLiteral("Session"),
                                                     QStringLiteral("Not a Valid Token %1")) };
    QStringList mismatched;
    for (const TsMessage &message : qAsConst(committed)) {
        // Unfinished entries are left out because their text, if any, is not expected to reach the
        // program.
        if (!message.finished || dropsPlaceholder.contains(message.key()))
            continue;
        if (placeholders(message.source) != placeholders(message.translation))
            mismatched << message.describe();
    }
    for (const QString &line : qAsConst(mismatched))
        qWarning().noquote() << "placeholders differ:" << line;
    QVERIFY2(mismatched.isEmpty(), qPrintable(mismatched.join(QLatin1String("; "))));
}

// An expected QString() means that the lookup finds nothing, which is how a text stays English.
// The rows cover both directions: the same source with different translations by context, such as
// "invalid token", and different sources sharing one translation.
void TestTranslations::lookupsFindTheirContextAndExactText_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");

    QTest::newRow("cancel in download dialog") << "DownloadDialog" << "Cancel" << QStringLiteral("取消");
    QTest::newRow("cancel in fetch dialog") << "FetchListDialog" << "Cancel" << QStringLiteral("取消");
    QTest::newRow("fetch invalid token") << "FetchListManager" << "invalid token" << QStringLiteral("无效的许可文件");
    QTest::newRow("fetch expired token shares translation")
        << "FetchListManager" << "invalid token, may expired" << QStringLiteral("无效的许可文件");
    QTest::newRow("verify invalid token") << "TokenVerifyManager" << "invalid token" << QStringLiteral("无效的Token");
    QTest::newRow("verify network error") << "TokenVerifyManager" << "network error" << QStringLiteral("网络错误");
    QTest::newRow("tree detail with line breaks")
        << "QObject" << "Name: %1\nReadme: %2\n" << QStringLiteral("名称:%1\n说明:%2\n");
    QTest::newRow("full-width punctuation")
        << "MainWindow" << "\n%1(%2):%3" << QStringLiteral("\n%1（%2）：%3");
    // The source is the lookup key, so it has to match the catalogue letter for letter, markup and
    // spelling included.
    QTest::newRow("rich text tool tip")
        << "MainWindow" << "<html><head/><body><p>download selected packges from server.</p></body></html>"
        << QStringLiteral("<html><head/><body><p>下载选中的软件包</p></body></html>");
    QTest::newRow("token warning without placeholder")
        << "Session" << "Not a Valid Token %1" << QStringLiteral("无效的许可文件");
    QTest::newRow("leading spaces kept")
        << "VerifyJob" << "    checksum mismatch" << QStringLiteral("    验证码错误");
    QTest::newRow("temporary file failure")
        << "DownloadManager" << "failed to create temporary file for %1" << QStringLiteral("创建临时文件失败 %1");
    QTest::newRow("option description") << "main" << "do self check" << QStringLiteral("自更新检查");

    QTest::newRow("progress format stays") << "DownloadDialog" << "%v/%m" << QString();
    QTest::newRow("no speed stays") << "DownloadDialog" << "N/A" << QString();
    QTest::newRow("verified file stays") << "LocalFileVerifyDialog" << "    O.K." << QString();
    QTest::newRow("base dir option stays") << "main" << "base dir" << QString();
    QTest::newRow("yes option stays")
        << "main" << "answer every question with its default button, show no message box" << QString();
    QTest::newRow("missing dir stays") << "MainWindow" << "dir %1 not exists" << QString();
    QTest::newRow("missing base dir stays") << "MainWindow" << "base dir not exists" << QString();
    // "Cancel" is translated for two dialogs above; asking under another context must not borrow
    // either translation.
    QTest::newRow("other context misses") << "MainWindow" << "Cancel" << QString();
    QTest::newRow("text without its spaces misses") << "LocalFileVerifyDialog" << "checksum mismatch" << QString();
}

void TestTranslations::lookupsFindTheirContextAndExactText()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // The UTF-8 temporaries live until the end of the full expression, so the pointers stay valid
    // throughout the call.
    QCOMPARE(translator.translate(context.toUtf8().constData(), source.toUtf8().constData()), expected);
}

// Looks up every committed message in the compiled catalogue: a finished one must give its
// translation, any other one nothing. This catches a .qm that was built from a different state of
// the .ts file.
void TestTranslations::compiledCatalogueMatchesItsSource()
{
    // lrelease keeps unfinished entries that carry text, so "unfinished" alone would not keep a text English.
    QStringList wrong;
    for (const TsMessage &message : qAsConst(committed)) {
        const QString expected = message.finished ? message.translation : QString();
        const QString actual = translator.translate(message.context.toUtf8().constData(),
                                                    message.source.toUtf8().constData(),
                                                    message.comment.isEmpty() ? nullptr
                                                                              : message.comment.toUtf8().constData());
        // A finished entry with an empty translation would equal a lookup that finds nothing, so
        // the second condition reports it explicitly.
        if (actual != expected || (message.finished && expected.isEmpty()))
            wrong << message.describe();
    }
    for (const QString &line : qAsConst(wrong))
        qWarning().noquote() << "compiled lookup differs:" << line;
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1String("; "))));
}

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
