// The installer helper program: started by the desktop client to install a newer release of it.
#include <iostream>

#include "helper.h"

int main(int argc, char** argv) {
    namespace h = dravo::updater::helper;
    h::Options options;
    if (int status = h::parseOptions(argc, argv, options, std::cerr); status >= 0) return status;
    int status = h::run(options, std::cout);
    // The console window stays until the user has read the outcome.
    h::closingPrompt(std::cout, std::cin);
    return status;
}
