#pragma once

#include <functional>

// Ends the process at once with `code`: nothing after the call runs and no further event is
// processed. Called as the last statement of the handler that decides the exit code, so tests can
// replace it (setEndProcessHandler) and read the code instead.
void endProcess(int code);
void setEndProcessHandler(std::function<void(int)> handler); // empty restores the real one
