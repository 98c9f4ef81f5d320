#pragma once

// The whole vendrel-repo command: options, loading the repository, serving until SIGINT/SIGTERM.
// Exit codes: 0 stopped by a signal (or help shown), 1 usage error, 2 repository refused,
// 3 the server could not listen (port in use, certificate or key unusable) or stopped by itself.
int runRepoCommand(int argc, char *argv[]);
