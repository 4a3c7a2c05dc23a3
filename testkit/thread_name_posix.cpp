// POSIX half of thread_name.hpp: pthread_setname_np where
// NewAlarmIntakeFeatures.cmake finds it, and Linux's length limit.
#include "testkit/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstddef>

namespace testkit {

void set_current_thread_name(std::string_view name) noexcept {
    // Linux refuses a longer name outright instead of cutting it.
    constexpr std::size_t max_bytes = 15;
    std::size_t cut = std::min(name.size(), max_bytes);
    // Back off to a character boundary so no tool shows half a UTF-8 sequence.
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    char buffer[max_bytes + 1] = {};
    name.copy(buffer, cut);
#if TESTKIT_HAVE_THREAD_NAMES
    static_cast<void>(pthread_setname_np(pthread_self(), buffer));
#elif defined(__APPLE__)
    static_cast<void>(pthread_setname_np(buffer));
#endif
}

}  // namespace testkit
