#pragma once

// The probe child as a command; the including target defines PROBE_PATH.

#include "support/command.hpp"

#include <initializer_list>
#include <string>

inline support::Command probe(std::initializer_list<std::string> args) {
    support::Command command(PROBE_PATH);
    for (const std::string& arg : args) command.arg(arg);
    return command;
}
