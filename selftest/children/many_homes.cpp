// Makes homes as the suite's tests do, each told to the keeper, and removes
// every other one again, so that the keeper has been told more than it
// takes in one go; then says so on stdout and waits to be killed (Linux):
//   many_homes COUNT

#include "support/keeper.hpp"
#include "support/temp_dir.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    support::keeper::start();
    const int count = std::atoi(argv[1]);
    std::vector<support::TempDir> kept;
    for (int i = 0; i < count; ++i) {
        support::TempDir home = support::TempDir::create();
        if (i % 2 == 0) {
            kept.push_back(std::move(home));
        } else {
            home.remove();
        }
    }
    std::printf("made %zu\n", kept.size());
    std::fflush(stdout);
    while (true) ::pause();
}
