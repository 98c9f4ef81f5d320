// libFuzzer entry: every input is one catalogue reply, read by the direct reader and the general
// JSON reader, which must agree (see cataloguedifferential.h).

#include "cataloguedifferential.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "leaksuppression.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString fault =
        runCatalogueDifferential(QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size)));
    if (!fault.isEmpty()) {
        std::fprintf(stderr, "readers disagree: %s\n", qPrintable(fault));
        std::abort();
    }
    return 0;
}
