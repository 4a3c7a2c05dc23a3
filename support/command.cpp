#include "support/command.hpp"

#include "support/spawn.hpp"

#include <thread>

namespace support {

Command::Command(std::filesystem::path program) : program_(std::move(program)) {}

Command& Command::arg(std::string value) {
    args_.push_back(std::move(value));
    return *this;
}

Command& Command::env(std::string name, std::string value) {
    for (auto& [existing, old_value] : overrides_) {
        if (existing == name) {
            old_value = std::move(value);
            return *this;
        }
    }
    overrides_.emplace_back(std::move(name), std::move(value));
    return *this;
}

Command& Command::stdin_bytes(std::string bytes) {
    input_ = std::move(bytes);
    return *this;
}

Output Command::run() const {
    spawn::Child child = spawn::start({program_, args_, overrides_});
    Output output;
    // Declared after `child`, so on an early way out the threads are joined
    // before the child's destructor closes the pipes and reaps it.
    std::jthread writer;
    std::jthread out_reader;
    std::jthread err_reader;
    try {
        if (input_) {
            writer = std::jthread([&child, this] {
                spawn::write_all(child.in, *input_);
                child.in.close();
            });
        }
        out_reader = std::jthread([&] { spawn::read_all(child.out, output.out); });
        err_reader = std::jthread([&] { spawn::read_all(child.err, output.err); });
    } catch (...) {
        // A stream nobody drains could block the child, and the joins with it.
        if (!out_reader.joinable()) child.out.close();
        if (!err_reader.joinable()) child.err.close();
        throw;
    }
    if (writer.joinable()) writer.join();
    child.in.close();
    output.status = child.wait();
    out_reader.join();
    err_reader.join();
    return output;
}

}  // namespace support
