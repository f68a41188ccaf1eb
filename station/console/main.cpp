// marlin-console: the update station driven from a terminal, for Linux and automation.
// `marlin-console --help` lists the commands with examples.
#include <unistd.h>

#include <cstdio>

#include "console_commands.h"

int main(int argc, char** argv) { return station::RunConsole(argc, argv, stdout, stderr, isatty(STDIN_FILENO) != 0); }
