#pragma once

// The keeper: a process of this library's own, made once at the start of a
// program, that holds every run of a child and outlives the program just
// long enough to end what it started and remove the directories it left.
// keeper_linux.cpp where the system can hold a process tree, keeper_none.cpp
// elsewhere, where every call does nothing.

#include <cstddef>
#include <filesystem>

namespace support::keeper {

// Starts the keeper. Call first thing in main, before any other thread
// starts: it forks. Once per process; later calls do nothing. Never throws:
// where the keeper cannot start, children start without it (spawn.hpp).
// When the program exits normally it waits for the keeper to end.
void start() noexcept;

// Lets the keeper go once the program will start no more children, so
// that it ends while the program finishes its work; children started later
// start without it. Never throws.
void let_go() noexcept;

// Lets the keeper go and waits for it to end, a while at most: what a
// normal exit does, and what a program about to end by a signal calls.
// Never throws.
void finish() noexcept;

// Tells the keeper how many children the program will run at once, so that
// as many shepherds are ready before the first start. Never throws.
void expect_runs_at_once(std::size_t runs) noexcept;

// Tells the keeper of a directory this process made, to be removed with
// everything in it should this process die before it calls forget(). Never
// throws; does nothing without a keeper. Thread-safe.
void remove_if_left(const std::filesystem::path& directory) noexcept;

// Takes back remove_if_left(): the directory was removed, or is kept on
// purpose. Never throws. Thread-safe.
void forget(const std::filesystem::path& directory) noexcept;

}  // namespace support::keeper
