#include <iostream>
#include <string>
#include <vector>

#include "CompanionApp.h"
#include "CompanionOptions.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto options = CompanionOptions::parse(args, std::cerr);
    if (!options) {
        std::cerr << CompanionOptions::usage();
        return 2;
    }
    return CompanionApp(std::move(*options)).run();
}
