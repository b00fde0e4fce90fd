/*
 * Passes the program's arguments to cli_main and returns its result as the exit status.
 */
#include "core/cli.h"

int main(int argc, char** argv) { return qmr::cli_main(argc, argv); }
