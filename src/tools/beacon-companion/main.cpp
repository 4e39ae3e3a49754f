/*
 * Passes the arguments after the program name to the parser and returns the application's result,
 * or 2 with a hint on standard error when they do not parse.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/beacon-companion/CompanionApp.h"
#include "tools/beacon-companion/CompanionOptions.h"

namespace {

constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto options = CompanionOptions::parse(args, std::cerr);
    if (!options) {
        std::cerr << "Try 'beacon-companion --help'.\n";
        return kUsageError;
    }
    return CompanionApp(std::move(*options)).run();
}
