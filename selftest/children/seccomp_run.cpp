// Runs a program under a seccomp filter that refuses some ways of starting or
// holding a process, as restricted sandboxes do, for the tests of the fallbacks:
//   seccomp_run shared PROGRAM ARGS...     refuses a clone that shares memory
//                                          without being a thread or a vfork
//   seccomp_run fork PROGRAM ARGS...       refuses that and a clone that copies memory
//   seccomp_run subreaper PROGRAM ARGS...  refuses prctl(PR_SET_CHILD_SUBREAPER)
//                                          with EINVAL, as qemu's user mode does
// In the first two clone3, whose flags a filter cannot read, answers ENOSYS, so
// the C library falls back to clone. Linux only. Exit 64 for a bad command line,
// 71 when the filter cannot be installed or the program cannot start.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
constexpr unsigned this_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned this_arch = AUDIT_ARCH_AARCH64;
#else
#error "seccomp_run knows no audit architecture for this system"
#endif

constexpr unsigned refuse(int error) {
    return SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 2 ? argv[1] : "";
    if (mode != "shared" && mode != "fork" && mode != "subreaper") return 64;
    sock_filter subreaper_filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_CHILD_SUBREAPER, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse(EINVAL)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The low half of clone's flags: which of these are set decides.
    constexpr unsigned watched = CLONE_VM | CLONE_VFORK | CLONE_THREAD;
    const unsigned refused_flags = CLONE_VM;  // shares memory, neither thread nor vfork
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse(ENOSYS)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, watched),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, refused_flags, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse(EPERM)),
        // A fork: neither memory nor thread shared.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, mode == "fork" ? refuse(EPERM) : SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program =
        mode == "subreaper" ? sock_fprog{static_cast<unsigned short>(std::size(subreaper_filter)), subreaper_filter}
                            : sock_fprog{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "seccomp_run: cannot install the filter: %s\n", std::strerror(errno));
        return 71;
    }
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "seccomp_run: cannot start %s: %s\n", argv[2], std::strerror(errno));
    return 71;
}
