// Win32 half of spawn.hpp: pipes, CreateProcessW into a job of its own,
// WaitForSingleObject, and ending the job; ordering and threads live in command.cpp.

#include "support/spawn.hpp"

#include "support/environment.hpp"
#include "support/this_process.hpp"
#include "support/utf8.hpp"
#include "support/win32.hpp"
#include "support/windows_args.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>

namespace support::spawn {
namespace {

using win32::UniqueHandle;

std::mutex spawn_mutex;

constexpr DWORD pipe_size = 64 * 1024;
// How often a start that Wine failed inside is tried (see start()).
constexpr int internal_error_tries = 4;

// spawn.hpp keeps handles as std::intptr_t; these are the one way in and out.
HANDLE handle_of(std::intptr_t native) {
    return reinterpret_cast<HANDLE>(native);
}

HANDLE handle_of(const PipeEnd& end) {
    return handle_of(end.native());
}

std::intptr_t native_of(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// A pipe whose child end alone is inheritable; the parent's end stays
// private, so no child can hold it and keep the other side from ending.
struct Pipe {
    UniqueHandle child;
    PipeEnd parent;
};

Pipe make_pipe(bool child_reads) {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = FALSE;
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, &attributes, pipe_size)) win32::throw_last_error("create pipe");
    Pipe pipe{UniqueHandle(child_reads ? read : write), PipeEnd(native_of(child_reads ? write : read))};
    if (!::SetHandleInformation(pipe.child.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        win32::throw_last_error("make pipe end inheritable");
    }
    return pipe;
}

// The attributes a child is created with: the list that limits what it
// inherits to exactly the given handles, whatever else in this process is
// inheritable at that moment, and, when `job` is given, the job it is
// created in (Windows 10 and later).
class StartAttributes {
public:
    StartAttributes(HANDLE* handles, std::size_t count, HANDLE* job) {
        const DWORD attributes = job != nullptr ? 2 : 1;
        SIZE_T size = 0;
        // Without a list this only reports the size needed, failing as it does.
        ::InitializeProcThreadAttributeList(nullptr, attributes, 0, &size);
        storage_ = std::make_unique<std::byte[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!::InitializeProcThreadAttributeList(list, attributes, 0, &size)) {
            win32::throw_last_error("initialize process attributes");
        }
        list_ = list;
        // The list keeps the pointers, not the handles: they must outlive it.
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                         nullptr, nullptr)) {
            win32::throw_last_error("set inherited handles");
        }
        if (job != nullptr && !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, job, sizeof(HANDLE),
                                                           nullptr, nullptr)) {
            win32::throw_last_error("set the job to start in");
        }
    }
    ~StartAttributes() {
        if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
    }
    StartAttributes(const StartAttributes&) = delete;
    StartAttributes& operator=(const StartAttributes&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::unique_ptr<std::byte[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// How children join their jobs on this system, learnt from the first start
// and kept for the process: created inside the job; else created suspended
// and put into it before they run, where the system refuses a job at
// creation; else, where this process's own job forbids a job inside it (UI
// limits, or Windows before 8), in no job of their own, ending with the
// child alone.
enum class JobStart { at_creation, after_suspended_start, none };

std::atomic<JobStart> job_start{JobStart::at_creation};

// Puts this process, once, into a job of its own that ends what is in it
// when its last handle closes, and keeps the handle until the process ends.
// Every child is born in this job, before any call of this process's can
// put it in its own: where the system splits a start in two (Wine makes a
// start inside a job a suspended start and an assignment, and the older
// systems' fallback does the same), a kill between the two still ends the
// child. Where this process's own job forbids another inside it, nothing
// changes.
void hold_children_in_a_job_of_this_process() {
    static std::once_flag once;
    std::call_once(once, [] {
        UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
        if (!job) return;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return;
        if (::AssignProcessToJobObject(job.get(), ::GetCurrentProcess())) job.release();
    });
}

// Says once, on standard error, that the start fell back to `how`.
void say_job_fallback(JobStart how, DWORD error) {
    static std::once_flag once_suspended;
    static std::once_flag once_none;
    const std::string why = win32::error_message(error);
    if (how == JobStart::after_suspended_start) {
        std::call_once(once_suspended, [&] {
            std::cerr << ("note: this system does not create a process inside a job (" + why +
                          "); each vor is started suspended and put into its job before it runs\n");
        });
    } else {
        std::call_once(once_none, [&] {
            std::cerr << ("note: this process's own job lets no job be made inside it (" + why +
                          "); each vor runs in no job of its own, and only vor itself is ended, not what it "
                          "starts\n");
        });
    }
}

// The whole environment with the overrides, sorted as Windows keeps it and
// ended by the extra NUL that closes a block. The inherited entries stay in
// UTF-16 throughout: a name or value with an unpaired surrogate has no UTF-8
// form, and the child must get it as this process has it.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::pair<std::wstring, std::wstring>> wide_overrides;
    wide_overrides.reserve(overrides.size());
    for (const auto& [name, value] : overrides)
        wide_overrides.emplace_back(win32::to_wide(name), win32::to_wide(value));
    const std::vector<std::wstring> entries = windows_environment(win32::environment_strings(), wide_overrides);
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// A crashing child must end with its status, not wait for someone to close a
// dialog; children inherit the error mode, so it is set here once.
void silence_error_dialogs() {
    static std::once_flag once;
    std::call_once(once, [] { ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); });
}

// The command interpreter of the system's own folder, never one that the
// working directory or PATH offers.
std::filesystem::path command_interpreter() {
    std::wstring folder(MAX_PATH, L'\0');
    UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length >= folder.size()) {
        folder.resize(length);
        length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    }
    if (length == 0 || length >= folder.size()) win32::throw_last_error("find the system folder");
    folder.resize(length);
    return std::filesystem::path(folder + L"\\cmd.exe");
}

ExitStatus wait_for(HANDLE process) {
    if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
        win32::throw_last_error("wait for process");
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) win32::throw_last_error("read exit code of process");
    return ExitStatus{code, 0};
}

// The file name of the program process `pid` runs, or empty when the
// system does not tell.
std::string program_name(DWORD pid) {
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return {};
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return {};
    path.resize(size);
    const auto slash = path.find_last_of(L"\\/");
    return win32::to_utf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// The reads and writes of runs that may be blocked in the system, so that
// raising a run's stop signal can cancel them: a process outside the job
// (one vor gave a duplicate of its pipe end, a hung share or filter driver)
// may hold a pipe open for good, and pipes made by CreatePipe take no
// overlapped calls that could be waited on instead.
class BlockedCalls {
public:
    // One thread's call on a pipe, listed for as long as it lives.
    class Entry {
    public:
        Entry(BlockedCalls& calls, HANDLE stop) : calls_(calls) {
            thread_.reset(::OpenThread(THREAD_TERMINATE, FALSE, ::GetCurrentThreadId()));
            const std::lock_guard lock(calls_.mutex_);
            calls_.entries_.push_back({stop, thread_.get(), &inside_});
        }
        ~Entry() {
            const std::lock_guard lock(calls_.mutex_);
            std::erase_if(calls_.entries_, [this](const Listed& listed) { return listed.inside == &inside_; });
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        // Around each blocking call, so that a cancel is only sent to a
        // thread that is in one or about to be.
        void enter() { inside_ = true; }
        void leave() { inside_ = false; }

    private:
        BlockedCalls& calls_;
        win32::UniqueHandle thread_;
        std::atomic<bool> inside_{false};
    };

    // Cancels every call made under `stop` until none is left inside one:
    // a thread about to enter the system when the first cancel comes is
    // cancelled at the next try. Gives up after about a second on a call
    // that the system will not cancel.
    void cancel(HANDLE stop) noexcept {
        for (int tries = 0; tries < 1000; ++tries) {
            bool blocked = false;
            {
                const std::lock_guard lock(mutex_);
                for (const Listed& listed : entries_) {
                    if (listed.stop != stop || !listed.inside->load()) continue;
                    blocked = true;
                    if (listed.thread != nullptr) ::CancelSynchronousIo(listed.thread);
                }
            }
            if (!blocked) return;
            ::Sleep(1);
        }
    }

private:
    struct Listed {
        HANDLE stop;
        HANDLE thread;
        const std::atomic<bool>* inside;
    };
    std::mutex mutex_;
    std::vector<Listed> entries_;
};

// Never destroyed: a run may still cancel while the process exits.
BlockedCalls& blocked_calls() {
    static BlockedCalls* const calls = new BlockedCalls;
    return *calls;
}

bool stop_raised(const StopSignal& stop) {
    return ::WaitForSingleObject(handle_of(stop.native()), 0) == WAIT_OBJECT_0;
}

// A child in a job of its own: every process it starts joins the job, and
// none may break away. Closing the job ends whatever is still in it, so no
// way out of this process leaves one running.
class JobProcess final : public Process {
public:
    JobProcess(UniqueHandle process, DWORD pid, UniqueHandle job)
        : process_(std::move(process)), pid_(pid), job_(std::move(job)) {}
    ~JobProcess() override {
        request_end();
        ::WaitForSingleObject(process_.get(), INFINITE);
    }
    JobProcess(const JobProcess&) = delete;
    JobProcess& operator=(const JobProcess&) = delete;

    ExitStatus wait() override { return wait_for(process_.get()); }

    std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline) override {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto timeout = static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, INFINITE - 1));
        const DWORD waited = ::WaitForSingleObject(process_.get(), timeout);
        if (waited == WAIT_TIMEOUT) return std::nullopt;
        if (waited != WAIT_OBJECT_0) win32::throw_last_error("wait for process");
        return wait();
    }

    // Without a job (see JobStart::none) only the child itself can be ended.
    void request_end() noexcept override {
        if (job_) {
            ::TerminateJobObject(job_.get(), 1);
        } else {
            ::TerminateProcess(process_.get(), 1);
        }
    }

    std::vector<Leftover> end_run() override {
        std::vector<Leftover> leftovers;
        if (!job_) {
            request_end();
            return leftovers;
        }
        for (const DWORD pid : processes_in_job()) {
            if (pid != pid_) leftovers.push_back({pid, program_name(pid)});
        }
        ::TerminateJobObject(job_.get(), 1);
        // Termination is asynchronous, and the job's processes hold the
        // pipes until they are gone; the job tells when none is left.
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        for (int tries = 0; tries < 500; ++tries) {
            if (!::QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                             sizeof accounting, nullptr) ||
                accounting.ActiveProcesses == 0) {
                break;
            }
            ::Sleep(10);
        }
        return leftovers;
    }

private:
    // The ids of the processes in the job now, all of them: the list is
    // asked for again, with room for as many as the job says it holds,
    // until they fit.
    std::vector<DWORD> processes_in_job() const {
        std::vector<DWORD> pids;
        std::size_t room = 8;
        for (int tries = 0; tries < 16; ++tries) {
            std::vector<ULONG_PTR> storage(room + 2);
            auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
            const auto bytes = static_cast<DWORD>(storage.size() * sizeof(ULONG_PTR));
            const bool whole =
                ::QueryInformationJobObject(job_.get(), JobObjectBasicProcessIdList, list, bytes, nullptr);
            if (!whole && ::GetLastError() != ERROR_MORE_DATA) break;
            if (whole || tries == 15) {
                for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
                    pids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
                }
                break;
            }
            // More may have joined meanwhile: some room to spare.
            room = std::max<std::size_t>(room * 2, list->NumberOfAssignedProcesses + 16);
        }
        return pids;
    }

    UniqueHandle process_;
    DWORD pid_;
    UniqueHandle job_;
};

}  // namespace

void PipeEnd::close() noexcept {
    if (native_ != invalid) ::CloseHandle(handle_of(std::exchange(native_, invalid)));
}

Child::~Child() {
    if (!process_) return;
    try {
        process_->end_run();
    } catch (...) {
        // Out of memory naming what is left: the process's own destructor
        // still ends the job and waits for the child.
    }
}

// Every process the child starts joins its job, so ending the job closes
// their pipe ends; what still blocks after that (a pipe end held outside
// the job) is cancelled when the signal is raised.
StopSignal::StopSignal() {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) win32::throw_last_error("create event");
    wait_ = PipeEnd(native_of(event));
}

void StopSignal::raise() noexcept {
    ::SetEvent(handle_of(wait_));
    blocked_calls().cancel(handle_of(wait_));
}

// A job holds every process the child starts.
std::string unreached_by_an_end() {
    return {};
}

std::string shown_command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    const std::string path = path_to_utf8(program);
    if (is_batch_file(path)) return windows_batch_command_line(path_to_utf8(command_interpreter()), path, args);
    return windows_command_line(path, args);
}

Child start(const Request& request) {
    const std::string program = path_to_utf8(request.program);
    // Windows hands a batch file to the command interpreter, which reads
    // its arguments by rules of its own: it is started so, with them
    // escaped for it, rather than left to CreateProcessW's own guess.
    const bool batch = is_batch_file(program);
    const std::filesystem::path started = batch ? command_interpreter() : request.program;
    std::wstring command_line =
        win32::to_wide(batch ? windows_batch_command_line(path_to_utf8(started), program, request.args)
                             : windows_command_line(program, request.args));
    // Past the limit the system's answer varies: Wine cuts the line, dropping arguments.
    check_windows_command_line_length(program, command_line.size());
    std::wstring environment = environment_block(request.overrides);
    silence_error_dialogs();
    hold_children_in_a_job_of_this_process();

    // A job of its own holds the child from its first instruction: it is
    // created inside it, so that no way out of this process, a kill at any
    // moment included, leaves it running.
    UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) win32::throw_last_error("create job object");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        win32::throw_last_error("make job object end its processes when closed");
    }

    PROCESS_INFORMATION info{};
    PipeEnd in;
    PipeEnd out;
    PipeEnd err;
    {
        // The pipes are declared inside the lock's scope, so on every way out
        // the child's ends are closed before another thread may spawn.
        const std::lock_guard lock(spawn_mutex);
        Pipe stdin_pipe = make_pipe(true);
        Pipe stdout_pipe = make_pipe(false);
        Pipe stderr_pipe = make_pipe(false);
        std::array<HANDLE, 3> inherited{stdin_pipe.child.get(), stdout_pipe.child.get(), stderr_pipe.child.get()};
        HANDLE job_handle = job.get();

        const auto create = [&](JobStart how) {
            const StartAttributes attributes(inherited.data(), inherited.size(),
                                             how == JobStart::at_creation ? &job_handle : nullptr);
            STARTUPINFOEXW startup{};
            startup.StartupInfo.cb = sizeof startup;
            startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
            startup.StartupInfo.hStdInput = stdin_pipe.child.get();
            startup.StartupInfo.hStdOutput = stdout_pipe.child.get();
            startup.StartupInfo.hStdError = stderr_pipe.child.get();
            startup.lpAttributeList = attributes.get();
            const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                                (how == JobStart::after_suspended_start ? CREATE_SUSPENDED : 0);
            // Wine now and then fails a start with ERROR_INTERNAL_ERROR: the
            // new process died while the system set it up, before any of the
            // program ran. Windows does not answer so for a program, which
            // is started once; only this answer is tried again.
            for (int tries = 1;; ++tries) {
                if (::CreateProcessW(started.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                                     environment.data(), nullptr, &startup.StartupInfo, &info)) {
                    return DWORD{ERROR_SUCCESS};
                }
                const DWORD error = ::GetLastError();
                if (error != ERROR_INTERNAL_ERROR || tries == internal_error_tries) return error;
                ::Sleep(10u << tries);
            }
        };
        const auto failed_start = [&](DWORD error) { win32::throw_error(error, "start " + program, program); };

        JobStart how = job_start.load();
        bool created = false;
        if (how == JobStart::at_creation) {
            const DWORD error = create(how);
            created = error == ERROR_SUCCESS;
            // A system that cannot create a process in a job refuses the
            // attribute, or the nesting, so; a program that cannot start at
            // all fails the same way once more below, and changes nothing.
            const bool refused =
                error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_ACCESS_DENIED;
            if (!created && !refused) failed_start(error);
            if (!created) {
                if (const DWORD again = create(JobStart::after_suspended_start); again != ERROR_SUCCESS) {
                    failed_start(again);
                }
                created = true;
                how = JobStart::after_suspended_start;
                job_start = how;
                say_job_fallback(how, error);
            }
        }
        if (!created) {
            if (const DWORD error = create(how); error != ERROR_SUCCESS) failed_start(error);
        }
        if (how == JobStart::after_suspended_start) {
            const UniqueHandle thread(std::exchange(info.hThread, nullptr));
            if (!::AssignProcessToJobObject(job.get(), info.hProcess)) {
                const DWORD error = ::GetLastError();
                if (error != ERROR_ACCESS_DENIED) {
                    ::TerminateProcess(info.hProcess, 1);
                    ::CloseHandle(info.hProcess);
                    win32::throw_error(error, "put " + program + " into a job object");
                }
                // This process's job forbids one inside it: the child runs
                // as it is, in this process's job.
                job_start = JobStart::none;
                say_job_fallback(JobStart::none, error);
                job.reset();
            }
            ::ResumeThread(thread.get());
        } else if (how == JobStart::none) {
            job.reset();
        }
        if (info.hThread != nullptr) ::CloseHandle(info.hThread);
        stdin_pipe.child.reset();
        stdout_pipe.child.reset();
        stderr_pipe.child.reset();
        in = std::move(stdin_pipe.parent);
        out = std::move(stdout_pipe.parent);
        err = std::move(stderr_pipe.parent);
    }
    auto process = std::make_unique<JobProcess>(UniqueHandle(info.hProcess), info.dwProcessId, std::move(job));
    return Child(std::move(process), std::move(in), std::move(out), std::move(err));
}

void write_all(const PipeEnd& end, std::string_view bytes, const StopSignal& stop) noexcept {
    constexpr std::size_t chunk = 64 * 1024;
    try {
        BlockedCalls::Entry entry(blocked_calls(), handle_of(stop.native()));
        while (!bytes.empty()) {
            DWORD written = 0;
            const auto size = static_cast<DWORD>(std::min(bytes.size(), chunk));
            // Entered before the check, so that a raise in between cancels the call.
            entry.enter();
            // A child that exits without reading makes this fail with
            // ERROR_BROKEN_PIPE or ERROR_NO_DATA, a raised stop with
            // ERROR_OPERATION_ABORTED; like any failure, that ends the input.
            const bool wrote = !stop_raised(stop) && ::WriteFile(handle_of(end), bytes.data(), size, &written, nullptr);
            entry.leave();
            if (!wrote) break;
            bytes.remove_prefix(written);
        }
    } catch (const std::bad_alloc&) {
        // No room to list the call: the input ends, as on any failure.
    }
}

ReadEnd read_all(const PipeEnd& end, Bytes& into, const StopSignal& stop, const AfterExit& after) noexcept {
    constexpr std::size_t chunk = 64 * 1024;
    into.clear();
    std::optional<std::size_t> at_exit;
    try {
        BlockedCalls::Entry entry(blocked_calls(), handle_of(stop.native()));
        while (true) {
            const std::span<char> room = into.read_room(chunk);
            DWORD got = 0;
            const auto size = static_cast<DWORD>(std::min<std::size_t>(room.size(), MAXDWORD));
            // Entered before the check, so that a raise in between cancels the call.
            entry.enter();
            // Once the run is over only what the pipe holds already is read:
            // its writer may never close it.
            const bool stopped = stop_raised(stop);
            DWORD waiting = 0;
            if (stopped && (!::PeekNamedPipe(handle_of(end), nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0)) {
                return ReadEnd::ended;
            }
            const bool read =
                ::ReadFile(handle_of(end), room.data(), stopped ? std::min(size, waiting) : size, &got, nullptr);
            const DWORD error = read ? ERROR_SUCCESS : ::GetLastError();
            entry.leave();
            if (!read) {
                // A read cancelled by the stop signal ends the capture as the
                // pipe's end would, keeping what came before it.
                if (error == ERROR_BROKEN_PIPE || (error == ERROR_OPERATION_ABORTED && stop_raised(stop))) {
                    return ReadEnd::ended;
                }
                into.clear();
                return ReadEnd::failed;
            }
            // A read of no bytes is a writer's empty write, not the end: a pipe
            // ends only when its last write end closes.
            into.commit(got);
            if (after_exit_exceeded(after, at_exit, into.size())) return ReadEnd::bounded;
        }
    } catch (const std::bad_alloc&) {
        return ReadEnd::out_of_memory;
    }
}

}  // namespace support::spawn
