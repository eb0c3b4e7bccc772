// The `tinctor` command-line tool: see `tinctor --help`.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"

int main(int argc, char** argv)
{
    // A closed pipe on stdout ends the tool quietly, even when the caller ignored SIGPIPE.
    std::signal(SIGPIPE, SIG_DFL);
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const int status = tinctor::runTool(args, std::cout, std::cerr);
    std::cerr.flush();
    return status;
}
