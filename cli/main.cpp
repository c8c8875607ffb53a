#include "CliCommands.h"

#include <iostream>

int main(int argc, char** argv) {
    return ambrevo::cli::RunCli(ambrevo::cli::Args(argv + 1, argv + argc), std::cout, std::cerr);
}
