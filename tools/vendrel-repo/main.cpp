/*
 * Passes the process arguments to runRepoCommand and returns its exit code.
 */
#include "repocommand.h"

int main(int argc, char *argv[]) { return runRepoCommand(argc, argv); }
