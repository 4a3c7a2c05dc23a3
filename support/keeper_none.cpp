// keeper.hpp where there is no keeper: Windows, whose jobs hold a child's
// processes, and POSIX systems that cannot adopt what a child leaves. Each
// call does nothing.

#include "support/keeper.hpp"

namespace support::keeper {

void start() noexcept {}

void let_go() noexcept {}

void finish() noexcept {}

void expect_runs_at_once(std::size_t) noexcept {}

void remove_if_left(const std::filesystem::path&) noexcept {}

void forget(const std::filesystem::path&) noexcept {}

}  // namespace support::keeper
