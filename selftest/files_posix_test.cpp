// What write_file_replacing does with what only POSIX names: descriptors,
// pipes, devices, and links followed by hand.

#include "selftest/common/system_error_check.hpp"
#include "selftest/common/test_files.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Gives write_file_replacing paths that lead to open descriptors, pipes, a device and links, and
// checks where the bytes land. In each TargetCase, make builds the target in a fresh folder and
// returns the path, and check judges the result after the write. Where check needs a descriptor,
// make leaves its number in a local of the test, and one Descriptors object keeps it open until
// the test ends. The second test expects both check_replaceable and the write itself to refuse a
// bad path.
const std::string report = "<testsuite/>\n";

void write_report(const fs::path& path) {
    support::write_file_replacing(path, [](std::ostream& out) { out << report; });
}

// Descriptors a test opened, closed at its end.
class Descriptors {
public:
    Descriptors() = default;
    // A copy would close the same numbers a second time, perhaps after they had been given to
    // other files.
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;
    ~Descriptors() {
        for (const int fd : fds_) ::close(fd);
    }

    // Keeps `fd`, which must be open, and returns it.
    int keep(int fd) {
        // Callers pass the result of open() straight in, so errno still holds the cause when a
        // failure arrives here as -1.
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "open a descriptor for the test");
        fds_.push_back(fd);
        return fd;
    }

private:
    std::vector<int> fds_;
};

// What `fd` holds from now on, up to what a pipe holds; reads without waiting.
std::string drain(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string bytes;
    char buffer[4096];
    // Stops at 0 once no writer is left, or at -1 when the pipe is empty but still has one. The
    // tests keep a write end open, so -1 is the usual end; without O_NONBLOCK that last read would
    // hang.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

struct TargetCase {
    std::string label;
    // Makes what the report goes to in `folder`; returns the path to name.
    std::function<std::string(const fs::path& folder, Descriptors& fds)> make;
    // Judges what `folder` and the target hold once the report was written.
    std::function<void(const fs::path& folder)> check;
};

TEST(WriteFileReplacing, PutsTheReportWhereThePathLeads) {
    Descriptors fds;
    int appending = -1;
    int written_on = -1;
    int pipe_ends[2] = {-1, -1};
    int fifo_reader = -1;
    const std::vector<TargetCase> cases = {
        {"a file a descriptor appends to, through /dev/fd/N",
         [&](const fs::path& folder, Descriptors& open) {
             // The earlier text must survive, so truncating the log or putting a new file in its
             // place fails the check.
             support::write_file(folder / "ci.log", "earlier CI log\n");
             // Must stay open after make returns, since /dev/fd/N leads nowhere once N is closed.
             appending = open.keep(::open((folder / "ci.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
             // Where the descriptor is does not matter to one that appends.
             ::lseek(appending, 0, SEEK_SET);
             return "/dev/fd/" + std::to_string(appending);
         },
         [&](const fs::path& folder) {
             EXPECT_EQ(read_file(folder / "ci.log"), "earlier CI log\n" + report);
             EXPECT_EQ(tree(folder), std::set<std::string>{"ci.log"});
         }},
        {"the same through /proc/self/fd/N",
         [&](const fs::path& folder, Descriptors& open) {
             support::write_file(folder / "ci.log", "earlier CI log\n");
             // The earlier case has been judged by now, so its variable can be reused. Its
             // descriptor is still open, so this one gets another number.
             appending = open.keep(::open((folder / "ci.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
             return "/proc/self/fd/" + std::to_string(appending);
         },
         [&](const fs::path& folder) { EXPECT_EQ(read_file(folder / "ci.log"), "earlier CI log\n" + report); }},
        {"a file a descriptor has written to, after what it wrote",
         [&](const fs::path& folder, Descriptors& open) {
             written_on = open.keep(::open((folder / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
             // Without O_APPEND the descriptor's own offset, 6 after this write, decides where the
             // report goes. Opening the file anew would start at 0 and write over "first\n".
             EXPECT_EQ(::write(written_on, "first\n", 6), 6);
             return "/dev/fd/" + std::to_string(written_on);
         },
         [&](const fs::path& folder) { EXPECT_EQ(read_file(folder / "log"), "first\n" + report); }},
        {"a pipe, through /dev/fd/N",
         [&](const fs::path&, Descriptors& open) {
             EXPECT_EQ(::pipe(pipe_ends), 0);
             open.keep(pipe_ends[0]);
             // The report is written and drained on the same thread. Its 13 bytes fit in the
             // pipe's buffer, so the write does not wait for a reader.
             return "/dev/fd/" + std::to_string(open.keep(pipe_ends[1]));
         },
         [&](const fs::path& folder) {
             EXPECT_EQ(drain(pipe_ends[0]), report);
             EXPECT_EQ(tree(folder), std::set<std::string>{});
         }},
        {"a named pipe, through a link",
         [&](const fs::path& folder, Descriptors& open) {
             EXPECT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
             // Read and write, so that opening it waits for no writer, and
             // the report's opening for no reader.
             fifo_reader = open.keep(::open((folder / "pipe").c_str(), O_RDWR | O_CLOEXEC));
             fs::create_symlink("pipe", folder / "report.xml");
             return (folder / "report.xml").string();
         },
         [&](const fs::path& folder) {
             EXPECT_EQ(drain(fifo_reader), report);
             // symlink_status does not follow links, so this sees the name itself: a file renamed
             // over the pipe would show as a regular file.
             EXPECT_TRUE(fs::is_fifo(fs::symlink_status(folder / "pipe")));
             EXPECT_EQ(tree(folder), (std::set<std::string>{"pipe", "report.xml"}));
         }},
        {"a device, through a link",
         [&](const fs::path& folder, Descriptors&) {
             fs::create_symlink("/dev/null", folder / "report.xml");
             return (folder / "report.xml").string();
         },
         [&](const fs::path& folder) {
             // Looks at the device too, since a run with enough rights could have replaced it by a
             // regular file.
             EXPECT_TRUE(fs::is_character_file("/dev/null"));
             EXPECT_TRUE(fs::is_symlink(folder / "report.xml"));
             EXPECT_EQ(tree(folder), std::set<std::string>{"report.xml"});
         }},
        {"a dangling link",
         [&](const fs::path& folder, Descriptors&) {
             fs::create_directory(folder / "reports");
             // A relative target counts from the link's folder, not the working directory. The
             // reports folder exists but latest.xml does not, so the write has to create it there.
             fs::create_symlink(fs::path("reports") / "latest.xml", folder / "report.xml");
             return (folder / "report.xml").string();
         },
         [&](const fs::path& folder) {
             EXPECT_EQ(fs::read_symlink(folder / "report.xml"), fs::path("reports") / "latest.xml");
             EXPECT_EQ(read_file(folder / "reports" / "latest.xml"), report);
             EXPECT_EQ(tree(folder), (std::set<std::string>{"report.xml", "reports/", "reports/latest.xml"}));
         }},
        {"a link to a link, each relative to its own folder",
         [&](const fs::path& folder, Descriptors&) {
             fs::create_directories(folder / "a");
             fs::create_directories(folder / "b");
             // Longer than the 13 bytes of the report, so overwriting without truncating would
             // leave an old tail and fail the comparison.
             support::write_file(folder / "b" / "latest.xml", "an earlier report, longer than the new one");
             // From a, "../b/hop.xml" leads to b/hop.xml, whose "latest.xml" counts from b and
             // gives b/latest.xml. Resolving that second step from a would create a/latest.xml,
             // which the tree check would show.
             fs::create_symlink(fs::path("..") / "b" / "hop.xml", folder / "a" / "report.xml");
             fs::create_symlink("latest.xml", folder / "b" / "hop.xml");
             return (folder / "a" / "report.xml").string();
         },
         [&](const fs::path& folder) {
             EXPECT_EQ(read_file(folder / "b" / "latest.xml"), report);
             EXPECT_TRUE(fs::is_symlink(folder / "a" / "report.xml"));
             EXPECT_TRUE(fs::is_symlink(folder / "b" / "hop.xml"));
             EXPECT_EQ(tree(folder), (std::set<std::string>{"a/", "a/report.xml", "b/", "b/hop.xml", "b/latest.xml"}));
         }},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.label);
        const support::TempDir temp = support::TempDir::create();
        const std::string path = c.make(temp.path(), fds);
        // Must accept every target here and leave it unharmed, since check sees the effect of this
        // call and the write together.
        support::check_replaceable(path);
        write_report(path);
        c.check(temp.path());
    }
}

TEST(WriteFileReplacing, RefusesADescriptorItCannotWriteAndEndlessLinksNamingThePath) {
    const support::TempDir temp = support::TempDir::create();
    Descriptors fds;
    support::write_file(temp.path() / "log", "log\n");
    const int read_only = fds.keep(::open((temp.path() / "log").c_str(), O_RDONLY | O_CLOEXEC));
    // Far above the lowest free number, which the writer's own duplicates take.
    const int closed = ::fcntl(read_only, F_DUPFD_CLOEXEC, 900);
    // fcntl returns -1 when the process may not have descriptors as high as 900; the test then
    // stops here.
    ASSERT_GE(closed, 0);
    ::close(closed);
    // The two links point at each other, so following them never reaches a file and has to end at
    // a limit.
    fs::create_symlink("loop.xml", temp.path() / "report.xml");
    fs::create_symlink("report.xml", temp.path() / "loop.xml");
    struct Refusal {
        std::string path;
        std::errc error;
    };
    // The first descriptor is open but only for reading, the second names nothing; both must give
    // the same error.
    const std::vector<Refusal> refusals = {
        {"/dev/fd/" + std::to_string(read_only), std::errc::bad_file_descriptor},
        {"/dev/fd/" + std::to_string(closed), std::errc::bad_file_descriptor},
        {(temp.path() / "report.xml").string(), std::errc::too_many_symbolic_link_levels},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.path);
        const std::error_code code = std::make_error_code(refusal.error);
        EXPECT_TRUE(throws_system_error_naming([&] { support::check_replaceable(refusal.path); }, refusal.path, code));
        // The write must refuse by itself, with the same code and path, even for a caller that
        // skipped the check.
        EXPECT_TRUE(throws_system_error_naming([&] { write_report(refusal.path); }, refusal.path, code));
    }
    // Neither refusal may have touched the log, replaced a link or left a temp file behind.
    EXPECT_EQ(read_file(temp.path() / "log"), "log\n");
    EXPECT_EQ(tree(temp.path()), (std::set<std::string>{"log", "loop.xml", "report.xml"}));
}

}  // namespace
