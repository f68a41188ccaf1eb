/*
 * Passes the command line, minus the program name, to RunPloverCli and exits with its status.
 */
#include <cstdio>

#include "plover_cli.h"

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return plovercli::RunPloverCli(arguments, stdout, stderr);
}
