#include "app/endprocess.h"

#include <cstdio>
#include <cstdlib>

namespace {
std::function<void(int)> replacement;
}

void endProcess(int code)
{
    if (replacement) {
        replacement(code);
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Every store statement has committed on its own, so there is nothing to flush but the streams.
    std::_Exit(code);
}

void setEndProcessHandler(std::function<void(int)> handler) { replacement = std::move(handler); }
