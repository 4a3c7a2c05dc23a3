// Linked into the children that crash on purpose. Under AddressSanitizer or
// ThreadSanitizer a crash would end in the sanitizer's report and its own exit
// code; the tests judge how a real crash ends, so these children leave the
// deadly signals to the system. Unused in builds without a sanitizer.

namespace {

constexpr const char* crash_by_signal = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";

}  // namespace

extern "C" const char* __asan_default_options() {
    return crash_by_signal;
}
extern "C" const char* __tsan_default_options() {
    return crash_by_signal;
}
