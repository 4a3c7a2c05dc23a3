// What the Windows build of the suite carries besides its code, and what a
// Windows CI machine does to a run: a scanner holding the files of a fresh
// home.

#include "selftest/common/intake_runs.hpp"
#include "selftest/common/test_process_win32.hpp"
#include "support/files.hpp"
#include "support/utf8.hpp"
#include "support/win32.hpp"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

namespace fs = std::filesystem;
using intake_runs::Env;
using intake_runs::IntakeRun;

// Opens two built suite executables as data, copies the manifest out of each and looks for the
// long-path element in it. read_manifest makes the Windows calls and returns any failure as an
// assertion result, so the test stops at the first executable it cannot read. ModuleFreer lets a
// unique_ptr own the module handle and release it on every return.
struct ModuleFreer {
    void operator()(HMODULE module) const noexcept { ::FreeLibrary(module); }
};

// The program's own manifest (resource 1 of type RT_MANIFEST) in the
// executable `path`, or why there is none.
testing::AssertionResult read_manifest(const std::wstring& path, std::string& manifest) {
    const std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer> module(
        ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!module)
        return testing::AssertionFailure() << "cannot load: " << support::win32::error_message(::GetLastError());
    const HRSRC found = ::FindResourceW(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (found == nullptr) return testing::AssertionFailure() << "it has no manifest";
    const HGLOBAL loaded = ::LoadResource(module.get(), found);
    const void* bytes = loaded == nullptr ? nullptr : ::LockResource(loaded);
    if (bytes == nullptr) return testing::AssertionFailure() << "its manifest cannot be read";
    // Resource bytes have no terminating NUL, so the size must be given. They lie inside the
    // loaded module, so they are copied out before it is freed.
    manifest.assign(static_cast<const char*>(bytes), ::SizeofResource(module.get(), found));
    return testing::AssertionSuccess();
}

TEST(Manifest, TheSuiteSaysItTakesLongPaths) {
    for (const std::string_view suite : {NEW_ALARM_INTAKE_PATH, NEW_ALARM_INTAKE_ODD_PATH}) {
        std::string manifest;
        ASSERT_TRUE(read_manifest(support::win32::to_wide(suite), manifest)) << suite;
        // Compared as exact text: other spacing or a namespace prefix fails here.
        EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                                "true</longPathAware>"),
                  std::string::npos)
            << suite << ":\n"
            << manifest;
    }
}

// A CLI shipped as npm ships one on Windows: vor.cmd beside the program,
// handing it %*, in a folder the command interpreter would misread, with
// the homes (and so --message-file's path) below such a folder too. The
// three tests pass, and no command hidden in a path runs.
TEST_F(IntakeRun, ABatchFileCliInHostileFoldersPassesTheThreeTestsAndRunsNothingElse) {
    for (const std::string folder : {"John Smith", "p&echo,INJECTED&echo,", "a ^x^ !OS! (y)"}) {
        SCOPED_TRACE(folder);
        const fs::path dir = scratch.path() / "npm" / support::path_from_utf8(folder);
        fs::create_directories(dir);
        fs::copy_file(VOR_PATH, dir / "vor.exe", fs::copy_options::overwrite_existing);
        for (const char* name : {"vor.cmd", "VOR.BAT"}) {
            support::write_file(dir / name, "@\"%~dp0vor.exe\" %*\r\n");
            const fs::path homes = temp / support::path_from_utf8(folder);
            fs::create_directories(homes);
            const std::string homes_text = support::path_to_utf8(homes);
            const intake_runs::SuiteRun run =
                launch({{"VOR_EXE", support::path_to_utf8(dir / name)}, {"TMP", homes_text}, {"TEMP", homes_text}},
                       {"--show-output"});
            EXPECT_EQ(run.output.status.code, 0u) << run.report;
            EXPECT_NE(run.report.find("test result: ok. 3 passed; 0 failed;"), std::string::npos) << run.report;
            EXPECT_EQ(run.report.find("\nINJECTED"), std::string::npos) << run.report;
            EXPECT_TRUE(fs::is_empty(homes)) << run.report;
        }
    }
}

// The number of processes in `job` that have not ended once `patience` is
// over; 0 as soon as none is left.
DWORD still_running(HANDLE job, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    while (true) {
        if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                         nullptr)) {
            ADD_FAILURE() << "cannot ask the job: " << support::win32::error_message(::GetLastError());
            return 0;
        }
        if (accounting.ActiveProcesses == 0 || std::chrono::steady_clock::now() >= deadline) {
            return accounting.ActiveProcesses;
        }
        ::Sleep(10);
    }
}

// A process of a job: its id, and the program it runs where that can be read.
struct JobMember {
    DWORD pid;
    std::optional<std::string> program;
};

std::vector<JobMember> members_of(HANDLE job) {
    std::vector<ULONG_PTR> storage(4096);
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
    std::vector<JobMember> members;
    if (!::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                     static_cast<DWORD>(storage.size() * sizeof(ULONG_PTR)), nullptr)) {
        ADD_FAILURE() << "cannot list the job's processes: " << support::win32::error_message(::GetLastError());
        return members;
    }
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
        JobMember member{static_cast<DWORD>(list->ProcessIdList[i]), std::nullopt};
        const support::win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, member.pid));
        std::wstring path(32768, L'\0');
        DWORD size = static_cast<DWORD>(path.size());
        if (process && ::QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) {
            path.resize(size);
            member.program = support::win32::to_utf8(path);
        }
        members.push_back(std::move(member));
    }
    return members;
}

// Ends every process that runs the program at `path`, returning their ids.
std::vector<DWORD> end_processes_running(const fs::path& path) {
    std::vector<DWORD> ended;
    const support::win32::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return ended;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (bool more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (path.filename() != fs::path(entry.szExeFile)) continue;
        const support::win32::UniqueHandle process(
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
        std::wstring image(32768, L'\0');
        DWORD size = static_cast<DWORD>(image.size());
        if (!process || !::QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) continue;
        image.resize(size);
        std::error_code error;
        if (!fs::equivalent(fs::path(image), path, error)) continue;
        ::TerminateProcess(process.get(), 9);
        ended.push_back(entry.th32ProcessID);
    }
    return ended;
}

// The suite ended from outside (a CI step's timeout, End task) at moments
// spread over its first 150 ms, while it starts its vors: every vor must
// be in the suite's own jobs from its first instruction, so that the kill
// ends it too. The suite runs in a job of the test's own, which sees any
// vor left behind, suspended or running.
TEST_F(IntakeRun, KillingTheSuiteWhileItStartsItsVorsLeavesNoProcess) {
    // A copy of its own, so that a vor that escaped every job is still
    // known by its program.
    const fs::path own_vor = scratch.path() / "killed-suite-vor.exe";
    fs::copy_file(FAKE_VOR_PATH, own_vor);
    const ScopedVariable vor(L"VOR_EXE", own_vor.c_str());
    const ScopedVariable sleep(L"FAKE_VOR_SLEEP_MS", L"20000");
    const ScopedVariable threads(L"TESTKIT_THREADS", L"3");
    const ScopedVariable tmp(L"TMP", temp.c_str());
    const ScopedVariable temp_too(L"TEMP", temp.c_str());
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const support::win32::UniqueHandle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                                         OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(nul);
    constexpr int kills = 50;
    DWORD left = 0;
    std::vector<int> runs_leaving;
    std::string names;
    int half_made = 0;
    for (int kill = 0; kill < kills; ++kill) {
        const support::win32::UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
        ASSERT_TRUE(job);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ASSERT_TRUE(::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = startup.hStdOutput = startup.hStdError = nul.get();
        PROCESS_INFORMATION info{};
        const std::wstring suite = support::win32::to_wide(NEW_ALARM_INTAKE_PATH);
        std::wstring line = L"\"" + suite + L"\"";
        ASSERT_TRUE(::CreateProcessW(suite.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                     nullptr, &startup, &info))
            << support::win32::error_message(::GetLastError());
        const support::win32::UniqueHandle process(info.hProcess);
        const support::win32::UniqueHandle thread(info.hThread);
        ASSERT_TRUE(::AssignProcessToJobObject(job.get(), process.get()));
        ::ResumeThread(thread.get());
        ::Sleep(static_cast<DWORD>(kill * 3));
        ::TerminateProcess(process.get(), 9);
        ::WaitForSingleObject(process.get(), INFINITE);
        if (still_running(job.get(), std::chrono::seconds(5)) == 0) continue;
        bool leaves = false;
        for (const JobMember& member : members_of(job.get())) {
            // Wine can leave a process that it was creating when its parent
            // was killed half made, in the job but never run, with no
            // program to read and no way to end it; Windows cannot.
            if (!member.program && under_wine()) {
                ++half_made;
                continue;
            }
            ++left;
            leaves = true;
            names += " " + std::to_string(member.pid) + " (" + member.program.value_or("?") + ")";
        }
        if (leaves) runs_leaving.push_back(kill);
    }
    if (half_made > 0) std::cout << half_made << " process(es) left half made by Wine\n";
    EXPECT_EQ(left, 0u) << runs_leaving.size() << " of " << kills << " kills left a process; the first after "
                        << (runs_leaving.empty() ? 0 : runs_leaving.front() * 3) << " ms:" << names;
    // Under Wine a child whose parent is killed in the middle of creating
    // it can come to be in no job at all, the parent's included, which
    // Windows never allows; it would hold the test's output open for good,
    // so it is ended here, and under Wine only named.
    const std::vector<DWORD> escaped = end_processes_running(own_vor);
    if (under_wine()) {
        if (!escaped.empty()) std::cout << escaped.size() << " vor(s) came to be in no job under Wine\n";
    } else {
        EXPECT_TRUE(escaped.empty()) << escaped.size() << " vor(s) escaped every job";
    }
    // The homes of a killed suite stay; they are the test's to remove.
    for (const auto& entry : fs::directory_iterator(temp)) fs::remove_all(entry.path());
}

// A vor that gives another process, outside its job, a duplicate of its
// standard output and exits: ending the job cannot close that pipe end,
// so the suite must let its reader go once the grace period or VOR_TIMEOUT
// is over. The test process itself is the outside holder, and the suite
// runs under a limit far above either, so that a hang fails the test.
TEST_F(IntakeRun, AnOutputHeldOutsideTheJobStillEndsTheRunInTime) {
    struct Case {
        const char* label;
        Env settings;
        std::uint32_t status;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"the grace period", {{"VOR_OUTPUT_GRACE", "0.5"}}, 0, "what it started still held its output, and was ended"},
        {"VOR_TIMEOUT",
         {{"VOR_OUTPUT_GRACE", "30"}, {"VOR_TIMEOUT", "2"}},
         101,
         "but what it started still held its output when VOR_TIMEOUT=2 seconds ran out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        support::Command suite(NEW_ALARM_INTAKE_PATH);
        suite.arg("--exact").arg("stdin_body_accepted").arg("--show-output");
        for (const char* name : {"TMP", "TEMP"}) suite.env(name, support::path_to_utf8(temp));
        suite.env("VOR_EXE", FAKE_VOR_PATH);
        suite.env("FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED\\n");
        suite.env("FAKE_VOR_HAND_STDOUT", std::to_string(::GetCurrentProcessId()));
        for (const auto& [name, value] : c.settings) suite.env(name, value);
        suite.time_limit(std::chrono::seconds(60));
        const auto started = std::chrono::steady_clock::now();
        const support::Output run = suite.run();
        const auto took = std::chrono::steady_clock::now() - started;
        const std::string report = run.out.str();
        // The pipe end this process was given.
        const std::string handed = "handed stdout as ";
        if (const auto at = report.find(handed); at != std::string::npos) {
            ::CloseHandle(reinterpret_cast<HANDLE>(std::stoull(report.substr(at + handed.size()))));
        }
        ASSERT_FALSE(run.timed_out) << "the suite waited on the outside holder:\n" << report;
        EXPECT_LT(took, std::chrono::seconds(20)) << report;
        EXPECT_EQ(run.status.code, c.status) << report;
        EXPECT_NE(report.find(c.said), std::string::npos) << report;
        EXPECT_TRUE(fs::is_empty(temp)) << report;
    }
}

// A named pipe of this process that a child opens by name, as fake_vor opens
// FAKE_VOR_READY and FAKE_VOR_GO.
class NamedPipe {
public:
    NamedPipe(const std::string& purpose, DWORD direction) {
        static std::atomic<int> made{0};
        name_ = "\\\\.\\pipe\\intake-" + purpose + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(made++);
        pipe_.reset(::CreateNamedPipeW(support::win32::to_wide(name_).c_str(), direction, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                       4096, 4096, 0, nullptr));
    }

    explicit operator bool() const { return pipe_.valid(); }
    const std::string& name() const { return name_; }

    // Waits until the child has opened the pipe.
    bool connect() { return ::ConnectNamedPipe(pipe_.get(), nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED; }

    // Reads until the child closes its end.
    void read_to_end() {
        char buffer[64];
        DWORD got = 0;
        while (::ReadFile(pipe_.get(), buffer, sizeof buffer, &got, nullptr)) {
        }
    }

    // Ends the pipe: the child reads to its end.
    void close() { pipe_.reset(); }

    // Lets a connect() that still waits in another thread return, by opening
    // the pipe as its child would.
    void let_go() const {
        const support::win32::UniqueHandle client(::CreateFileW(support::win32::to_wide(name_).c_str(),
                                                                GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                                0, nullptr));
    }

private:
    std::string name_;
    support::win32::UniqueHandle pipe_;
};

struct ScannerCase {
    const char* label;
    const char* test;
    const char* file;  // held, relative to the home
    DWORD share;
    bool lets_go;  // within the removal's patience, or only once the suite has ended
    Env settings;
    std::uint32_t status;
    const char* verdict;
};

void PrintTo(const ScannerCase& c, std::ostream* out) {
    *out << c.label;
}

class Scanner : public IntakeRun, public ::testing::WithParamInterface<ScannerCase> {};

// An outside process (in none of the suite's jobs) opens a file of the home
// once vor has written it and holds it while the test ends, as a virus
// scanner, the indexer or a sync agent does: fake_vor waits on a pipe until
// the hold is in place, so the suite always meets it.
TEST_P(Scanner, AHoldOnAFreshHomeIsWaitedOutOrNamedInAWarning) {
    const ScannerCase& c = GetParam();
    NamedPipe ready("ready", PIPE_ACCESS_INBOUND);
    NamedPipe go("go", PIPE_ACCESS_OUTBOUND);
    ASSERT_TRUE(ready && go) << support::win32::error_message(::GetLastError());
    Env env = {{"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"},
               {"FAKE_VOR_READY", ready.name()},
               {"FAKE_VOR_GO", go.name()}};
    env.insert(env.end(), c.settings.begin(), c.settings.end());

    std::atomic<bool> suite_ended{false};
    std::optional<fs::path> home;
    support::win32::UniqueHandle held;
    std::string problem;
    std::thread scanner([&] {
        if (!ready.connect() || suite_ended) return;
        ready.read_to_end();
        for (const auto& entry : fs::directory_iterator(temp)) home = entry.path();
        if (!home) {
            problem = "no home in " + support::path_to_utf8(temp);
        } else {
            held.reset(::CreateFileW((*home / c.file).c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!held)
                problem = std::string("cannot hold ") + c.file + ": " + support::win32::error_message(::GetLastError());
        }
        if (!go.connect()) return;
        go.close();
        if (c.lets_go) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            held.reset();
        }
    });
    const intake_runs::SuiteRun run = launch(env, {"--exact", c.test});
    suite_ended = true;
    ready.let_go();
    go.let_go();
    scanner.join();
    EXPECT_EQ(problem, "");
    ASSERT_TRUE(home.has_value()) << run.report;
    EXPECT_EQ(run.output.status.code, c.status) << run.report;
    EXPECT_NE(run.report.find(std::string("test ") + c.test + " ... " + c.verdict), std::string::npos) << run.report;
    const std::string named = "sandbox home left behind: remove " + support::path_to_utf8(*home) + ": " + c.file;
    if (c.lets_go) {
        EXPECT_EQ(run.report.find("left behind"), std::string::npos) << run.report;
        EXPECT_FALSE(fs::exists(*home)) << run.report;
    } else {
        EXPECT_NE(run.report.find(named + " stays: "), std::string::npos) << run.report;
        if (c.status == 0) {
            EXPECT_NE(run.report.find("warning: " + std::string(c.test) + ": " + named), std::string::npos)
                << run.report;
        }
        held.reset();
        fs::remove_all(*home);
    }
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const Env fail_on_home_leftovers = {{"VOR_HOME_LEFTOVERS", "fail"}};

INSTANTIATE_TEST_SUITE_P(
    ShareModes, Scanner,
    ::testing::Values(
        ScannerCase{"no_sharing", "stdin_body_accepted", ".claude\\settings.json", 0, true, {}, 0, "ok"},
        ScannerCase{"read", "stdin_body_accepted", ".claude\\settings.json", FILE_SHARE_READ, true, {}, 0, "ok"},
        ScannerCase{"read_write",
                    "stdin_body_accepted",
                    ".claude\\settings.json",
                    FILE_SHARE_READ | FILE_SHARE_WRITE,
                    true,
                    {},
                    0,
                    "ok"},
        ScannerCase{"read_write_delete", "stdin_body_accepted", ".claude\\settings.json", share_all, true, {}, 0, "ok"},
        ScannerCase{"the_message_file", "message_file_body_accepted", "msg.txt", FILE_SHARE_READ, true, {}, 0, "ok"},
        ScannerCase{"held_for_good_warns",
                    "stdin_body_accepted",
                    ".claude\\settings.json",
                    FILE_SHARE_READ,
                    false,
                    {},
                    0,
                    "ok"},
        ScannerCase{"held_for_good_fails_when_asked", "stdin_body_accepted", ".claude\\settings.json", FILE_SHARE_READ,
                    false, fail_on_home_leftovers, 101, "FAILED"}),
    [](const ::testing::TestParamInfo<ScannerCase>& info) { return std::string(info.param.label); });

}  // namespace
