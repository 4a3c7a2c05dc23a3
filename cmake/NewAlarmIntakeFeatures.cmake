# The feature checks of NewAlarmIntake.cmake: which of a system's faster or
# stronger calls the POSIX code of support/ and testkit/ may use. Included by
# NewAlarmIntake.cmake and installed beside it; defines its option and one function.
include_guard(GLOBAL)

set(NEW_ALARM_INTAKE_PORTABLE_POSIX OFF CACHE BOOL
  "Build only the portable POSIX code, none of the Linux fast paths: the code macOS and the BSDs run, made testable on Linux")

# The POSIX code uses a system's faster or stronger calls where it has them
# and portable POSIX calls elsewhere, each chosen here by what the system's
# headers offer: one definition NAME=1 in `out` per call found.
# NEW_ALARM_INTAKE_PORTABLE_POSIX finds none.
function(_new_alarm_intake_posix_features out)
  set(features)
  if(NOT WIN32 AND NOT NEW_ALARM_INTAKE_PORTABLE_POSIX)
    include(CheckCXXSourceCompiles)
    include(CheckCXXSymbolExists)
    # Each is a cache entry of its own, kept between runs of cmake.
    foreach(check IN ITEMS
        "SUPPORT_HAVE_PIPE2|pipe2|fcntl.h,unistd.h"
        "SUPPORT_HAVE_PIPE_SIZE|F_SETPIPE_SZ|fcntl.h"
        "SUPPORT_HAVE_MREMAP|MREMAP_MAYMOVE|sys/mman.h"
        "SUPPORT_HAVE_HUGE_PAGES|MADV_HUGEPAGE|sys/mman.h"
        "SUPPORT_HAVE_EXECFN|AT_EXECFN|sys/auxv.h"
        "SUPPORT_HAVE_ARENA_MAX|M_ARENA_MAX|malloc.h"
        "TESTKIT_HAVE_AFFINITY|CPU_COUNT|sched.h")
      string(REPLACE "|" ";" check "${check}")
      list(GET check 0 name)
      list(GET check 1 symbol)
      list(GET check 2 headers)
      string(REPLACE "," ";" headers "${headers}")
      check_cxx_symbol_exists(${symbol} "${headers}" NEW_ALARM_INTAKE_${name})
      if(NEW_ALARM_INTAKE_${name})
        list(APPEND features ${name}=1)
      endif()
    endforeach()
    # /proc/self/exe: Linux's own.
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
      list(APPEND features SUPPORT_HAVE_PROC=1)
    endif()
    # Each child below a shepherd of a keeper process, which holds its whole
    # tree (keeper_linux.cpp): a child subreaper and the process tree in /proc.
    check_cxx_source_compiles([[
      #include <sys/prctl.h>
      #include <sys/socket.h>
      #if !defined(__linux__)
      #error the process tree is read from Linux's /proc
      #endif
      int main() { return PR_SET_CHILD_SUBREAPER + SOCK_SEQPACKET + MSG_CMSG_CLOEXEC == 0; }
    ]] NEW_ALARM_INTAKE_SUPPORT_HAVE_TREE_HOLD)
    if(NEW_ALARM_INTAKE_SUPPORT_HAVE_TREE_HOLD)
      list(APPEND features SUPPORT_HAVE_TREE_START=1)
    endif()
    check_cxx_source_compiles([[
      #include <dirent.h>
      int main() { dirent entry{}; return entry.d_type == DT_UNKNOWN; }
    ]] NEW_ALARM_INTAKE_SUPPORT_HAVE_DIRENT_TYPE)
    if(NEW_ALARM_INTAKE_SUPPORT_HAVE_DIRENT_TYPE)
      list(APPEND features SUPPORT_HAVE_DIRENT_TYPE=1)
    endif()
    check_cxx_source_compiles([[
      #include <pthread.h>
      int main() { return pthread_setname_np(pthread_self(), "x"); }
    ]] NEW_ALARM_INTAKE_TESTKIT_HAVE_THREAD_NAMES)
    if(NEW_ALARM_INTAKE_TESTKIT_HAVE_THREAD_NAMES)
      list(APPEND features TESTKIT_HAVE_THREAD_NAMES=1)
    endif()
  endif()
  set(${out} ${features} PARENT_SCOPE)
endfunction()

# The library std::atomic needs besides the C++ runtime, in `out`: libatomic
# where the compiler does not inline every atomic the code uses, as GCC 12
# does not inline a one-byte exchange on RISC-V; else nothing.
function(_new_alarm_intake_atomic_library out)
  include(CheckCXXSourceCompiles)
  set(program [[
    #include <atomic>
    #include <cstdint>
    std::atomic<bool> flag{false};
    std::atomic<std::int64_t> count{0};
    int main() { return flag.exchange(true) + static_cast<int>(count.fetch_add(1)); }
  ]])
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("${program}" NEW_ALARM_INTAKE_ATOMICS_INLINE)
  set(library)
  if(NOT NEW_ALARM_INTAKE_ATOMICS_INLINE)
    set(CMAKE_REQUIRED_LIBRARIES atomic)
    check_cxx_source_compiles("${program}" NEW_ALARM_INTAKE_ATOMICS_IN_LIBATOMIC)
    if(NEW_ALARM_INTAKE_ATOMICS_IN_LIBATOMIC)
      set(library atomic)
    endif()
  endif()
  set(${out} ${library} PARENT_SCOPE)
endfunction()
