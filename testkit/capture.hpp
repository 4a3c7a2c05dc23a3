#pragma once

// Capturing what each test writes to std::cout and std::cerr, per thread,
// while the report keeps the real standard output. Touches only the streams.

#include <ios>
#include <mutex>
#include <streambuf>
#include <string>

namespace testkit {

// While alive, routes every write to std::cout, std::cerr and std::clog: a
// write from a thread inside a CaptureScope is appended to that scope's
// string; any other write goes through to the streambuf the stream had at
// construction, under one lock. The destructor puts those streambufs back.
// Construct and destroy it while no other thread uses the three streams.
class StreamCapture {
public:
    StreamCapture();
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // Standard output as it was before construction, for the report: never
    // captured, and serialized with the writes that go through. Thread-safe.
    std::streambuf& original_stdout() { return report_; }

private:
    // Sends each write to the calling thread's capture when `capturable`,
    // otherwise to `original` under `mutex`.
    class Route final : public std::streambuf {
    public:
        Route(std::streambuf* original, std::mutex& mutex, bool capturable);
        std::streambuf* original() const { return original_; }

    protected:
        int_type overflow(int_type ch) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

    private:
        std::streambuf* original_;
        std::mutex& mutex_;
        bool capturable_;
    };

    std::mutex mutex_;
    Route out_;
    Route err_;
    Route log_;
    Route report_;
};

// While alive, what the calling thread writes to std::cout, std::cerr and
// std::clog is appended to `target`, provided a StreamCapture is installed.
// Affects the calling thread only; scopes on one thread nest.
class CaptureScope {
public:
    explicit CaptureScope(std::string& target) noexcept;
    ~CaptureScope();
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

    // Whether a write could not be kept for want of memory. The stream is
    // left good all the same, as it is shared with every other thread.
    bool lost_output() const noexcept;

private:
    std::string* previous_;
    bool previous_lost_;
};

// The formatting and state of std::cout, std::cerr and std::clog (flags,
// width, precision, fill, locale, exception mask, error state) as they were
// at construction. restore() puts back whatever differs, so that what one
// test did to them does not reach the next; it only writes when something
// changed, so tests that leave the streams alone race with nothing.
class StandardStreams {
public:
    StandardStreams();
    void restore();

private:
    std::ios saved_out_{nullptr};
    std::ios saved_err_{nullptr};
    std::ios saved_log_{nullptr};
};

}  // namespace testkit
