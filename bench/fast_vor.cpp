// The quickest CLI that satisfies the three intake tests, for measuring what
// the harness itself costs. With FAST_VOR_FLOOD_MIB=N it first writes N MiB to
// stdout and to stderr, alternating 64 KiB chunks; with FAST_VOR_FAIL=1 it
// then exits with status 1, failing the tests that expect success.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0) std::exit(74);
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void write_text(int fd, std::string_view text) {
    write_all(fd, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* flood = std::getenv("FAST_VOR_FLOOD_MIB")) {
        const std::vector<char> chunk(64 * 1024, 'x');
        for (long i = 0, chunks = std::atol(flood) * 16; i < chunks; ++i) {
            write_all(1, chunk.data(), chunk.size());
            write_all(2, chunk.data(), chunk.size());
        }
    }
    if (const char* fail = std::getenv("FAST_VOR_FAIL"); fail != nullptr && std::strcmp(fail, "1") == 0) return 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            write_text(2, "NEW-ALARM-INVALID: MSYS-mangled body\n");
            return 2;
        }
    }
    // Drains standard input, as a CLI reading its body would.
    char buffer[4096];
    if (argc < 5) {
        while (::read(0, buffer, sizeof buffer) > 0) {
        }
    }
    write_text(2, "NEW-ALARM-SCHEDULED id=test-id\n");
    return 0;
}
