// The suite's entry, compiled into each suite with the paths its build gave
// of the CLI; all else of the suite is compiled once, in the library every
// suite links.

#include "support/keeper.hpp"
#include "tests/suite.hpp"

#ifndef VOR_BUILD_PATH
#error "the build must define VOR_BUILD_PATH, the path of the vor it built"
#endif
#ifndef VOR_RUN_PATH
#define VOR_RUN_PATH ""
#endif

int main(int argc, char** argv) {
    // Before any thread starts: the keeper is forked.
    support::keeper::start();
    return intake::run_suite(argc, argv, VOR_BUILD_PATH, VOR_RUN_PATH);
}
