// The catalogue at a large vendor's size: reading a reply into records against the JSON parse alone,
// the records' memory against the parsed document's, and the checkable tree under a shown view
// (build, "Select All", clearing it, checking the top of a 200-deep and of a 16 000-deep chain).
// Usage: bench_catalogue [packages, default 50000]

#include "benchdata.h"
#include "benchlib.h"
#include "server/pkgtreemodel.h"
#include "server/serverapi.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTreeView>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const int shortChain = 200;
const int longChain = 16000;

QByteArray chainName(int length, int link) { return "chain" + QByteArray::number(length) + '_' + QByteArray::number(link); }

// A reply in the server's envelope: `packages` packages of three versions each (published out of
// order), three files per version; two dependency chains, and one "*" dependency on an earlier
// package for every other version.
QByteArray makeReply(int packages)
{
    QRandomGenerator random(12345);
    QByteArray json;
    json.reserve(packages * 2600);
    json += "{\"code\":0,\"msg\":\"ok\",\"data\":[";
    int vid = 1;
    int fid = 1;
    const char *versions[] = {"1.2.0", "1.10.0", "1.9.3"};
    for (int p = 0; p < packages; ++p) {
        QByteArray name;
        QByteArray next;
        if (p < shortChain) {
            name = chainName(shortChain, p);
            if (p + 1 < shortChain)
                next = chainName(shortChain, p + 1);
        } else if (p < shortChain + longChain && p < packages) {
            name = chainName(longChain, p - shortChain);
            if (p - shortChain + 1 < longChain)
                next = chainName(longChain, p - shortChain + 1);
        } else {
            name = "package" + QByteArray::number(p);
            if (p > shortChain + longChain)
                next = "package" + QByteArray::number(shortChain + longChain + random.bounded(p - shortChain - longChain));
        }
        if (p > 0)
            json += ',';
        json += "{\"id\":\"" + QByteArray::number(p + 1) + "\",\"name\":\"" + name
                + "\",\"readme\":\"The package " + name + ", as its vendor describes it.\",\"ver\":[";
        for (int v = 0; v < 3; ++v) {
            if (v > 0)
                json += ',';
            json += "{\"id\":\"" + QByteArray::number(vid++) + "\",\"ver\":\"" + versions[v] + "\",\"run\":\"" + name
                    + "/bin/" + name + ".exe\",\"readme\":\"Changes of " + versions[v] + "\",\"files\":[";
            for (int f = 0; f < 3; ++f) {
                if (f > 0)
                    json += ',';
                const QByteArray sha = QByteArray::number(random.generate64(), 16).rightJustified(16, '0').repeated(4);
                json += "{\"id\":\"" + QByteArray::number(fid++) + "\",\"name\":\"file" + QByteArray::number(f)
                        + ".dat\",\"readme\":\"\",\"path\":\"" + name + "/data/file" + QByteArray::number(f)
                        + ".dat\",\"size\":\"" + QByteArray::number(random.bounded(1 << 20)) + "\",\"sha256\":\"" + sha
                        + "\"}";
            }
            json += "],\"deps\":[";
            if (!next.isEmpty())
                json += "{\"name\":\"" + next + "\",\"ver\":\"" + (p < shortChain + longChain ? ">1.0" : "*") + "\"}";
            json += "]}";
        }
        json += "]}";
    }
    json += "]}";
    return json;
}

// Runs `work` three times (with `prepare` untimed before each) and gives the median in milliseconds.
double medianMs(const std::function<void()> &prepare, const std::function<void()> &work)
{
    return BenchLib::medianMs(3, [&] { work(); return true; }, prepare);
}

size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// Until the view has handled every change and the loop would go idle.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QModelIndex topVersionOf(PkgTreeModel &model, const QString &name)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex package = model.index(row, 0);
        if (package.data().toString() == name)
            return model.index(0, 0, package);
    }
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int packages = argc > 1 ? std::max(shortChain + 1, atoi(argv[1])) : 50000;
    const QByteArray reply = makeReply(packages);
    std::printf("catalogue: %d packages, %.1f MiB of JSON\n", packages, reply.size() / 1048576.0);

    // Reading: the parse alone against the whole evaluation (envelope, records, version order).
    const double parseMs = medianMs([] {}, [&] {
        const QJsonDocument document = QJsonDocument::fromJson(reply);
        if (!document.isObject())
            std::abort();
    });
    ServerApi::ReplyOutcome outcome;
    outcome.httpStatus = 200;
    outcome.body = reply;
    PackageList list;
    const double readMs = medianMs([&] { PackageList().swap(list); }, [&] {
        if (!ServerApi::evaluateCatalogue(outcome, list).ok)
            std::abort();
    });
    std::printf("read: QJsonDocument::fromJson %.0f ms, evaluateCatalogue %.0f ms, ratio %.2f\n", parseMs, readMs,
                readMs / parseMs);

    // Memory: what the parsed document holds against what the records hold once the reader is done.
    PackageList().swap(list);
    size_t before = heapInUse();
    size_t documentBytes = 0;
    {
        const QJsonDocument document = QJsonDocument::fromJson(reply);
        documentBytes = heapInUse() - before;
    }
    before = heapInUse();
    ServerApi::evaluateCatalogue(outcome, list);
    const size_t recordBytes = heapInUse() - before;
    std::printf("memory: document %.1f MiB, records %.1f MiB, ratio %.2f\n", documentBytes / 1048576.0,
                recordBytes / 1048576.0, double(recordBytes) / double(documentBytes));

    // The tree under a shown view, as the window shows it.
    QTreeView view;
    view.resize(900, 600);
    view.setUniformRowHeights(true); // as the main window sets it
    view.show();
    PkgTreeModel *model = nullptr;
    const double buildMs = medianMs([&] {
        view.setModel(nullptr);
        delete model;
        model = nullptr;
        settle();
    }, [&] {
        model = new PkgTreeModel(list);
        view.setModel(model);
        view.resizeColumnToContents(0);
        view.resizeColumnToContents(1);
        settle();
    });
    std::printf("tree: build and show %.0f ms\n", buildMs);

    const double checkAllMs = medianMs([&] { model->uncheckAll(); settle(); }, [&] { model->checkAll(); settle(); });
    const double uncheckAllMs = medianMs([&] { model->checkAll(); settle(); }, [&] { model->uncheckAll(); settle(); });
    std::printf("tree: Select All %.1f ms, clearing it %.1f ms\n", checkAllMs, uncheckAllMs);

    for (int length : {shortChain, longChain}) {
        if (length == longChain && packages < shortChain + longChain)
            continue;
        const QModelIndex top = topVersionOf(*model, QString::fromLatin1(chainName(length, 0)));
        if (!top.isValid())
            std::abort();
        const double ms = medianMs([&] { model->uncheckAll(); settle(); }, [&] {
            model->setData(top, Qt::Checked, Qt::CheckStateRole);
            settle();
        });
        int checkedPackages = 0;
        for (const auto &package : list)
            checkedPackages += package->checked ? 1 : 0;
        std::printf("tree: checking the top of a %d-deep chain %.1f ms (%d packages checked)\n", length, ms,
                    checkedPackages);
    }
    view.setModel(nullptr);
    delete model;
    return 0;
}
