// capture.hpp: streambufs that route each write to std::cout, std::cerr and
// std::clog by the thread that makes it, and the streams' formatting put back
// after each test. Touches only the three streams.

#include "testkit/capture.hpp"

#include <iostream>
#include <new>

namespace testkit {
namespace {

thread_local std::string* capture_target = nullptr;
thread_local bool capture_lost = false;

bool same_format(const std::ios& stream, const std::ios& saved) {
    return stream.flags() == saved.flags() && stream.width() == saved.width() &&
           stream.precision() == saved.precision() && stream.fill() == saved.fill() &&
           stream.exceptions() == saved.exceptions() && stream.tie() == saved.tie() &&
           stream.getloc() == saved.getloc();
}

void restore_stream(std::ios& stream, const std::ios& saved) {
    if (!same_format(stream, saved)) stream.copyfmt(saved);
    if (!stream.good()) stream.clear();
}

}  // namespace

StreamCapture::Route::Route(std::streambuf* original, std::mutex& mutex, bool capturable)
    : original_(original), mutex_(mutex), capturable_(capturable) {}

// No put area is ever set, so every write reaches xsputn or overflow at once
// and is routed by the thread that makes it, not by whoever flushes later.
StreamCapture::Route::int_type StreamCapture::Route::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return traits_type::not_eof(ch);
    }
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize StreamCapture::Route::xsputn(const char* text, std::streamsize count) {
    if (capturable_ && capture_target != nullptr) {
        try {
            capture_target->append(text, static_cast<std::size_t>(count));
        } catch (const std::bad_alloc&) {
            // Failing the write would fail std::cout itself, for every test
            // running and every one after; the test is failed instead.
            capture_lost = true;
        }
        return count;
    }
    const std::lock_guard lock(mutex_);
    return original_ != nullptr ? original_->sputn(text, count) : 0;
}

int StreamCapture::Route::sync() {
    if (capturable_ && capture_target != nullptr) {
        return 0;
    }
    const std::lock_guard lock(mutex_);
    return original_ != nullptr ? original_->pubsync() : -1;
}

// One lock for all three streams and the report: std::cerr and std::clog may
// share one streambuf, and the report must not split a test's line.
StreamCapture::StreamCapture()
    : out_(std::cout.rdbuf(), mutex_, true),
      err_(std::cerr.rdbuf(), mutex_, true),
      log_(std::clog.rdbuf(), mutex_, true),
      report_(std::cout.rdbuf(), mutex_, false) {
    std::cout.rdbuf(&out_);
    std::cerr.rdbuf(&err_);
    std::clog.rdbuf(&log_);
}

StreamCapture::~StreamCapture() {
    std::cout.rdbuf(out_.original());
    std::cerr.rdbuf(err_.original());
    std::clog.rdbuf(log_.original());
}

CaptureScope::CaptureScope(std::string& target) noexcept : previous_(capture_target), previous_lost_(capture_lost) {
    capture_target = &target;
    capture_lost = false;
}

CaptureScope::~CaptureScope() {
    capture_target = previous_;
    capture_lost = previous_lost_ || capture_lost;
}

bool CaptureScope::lost_output() const noexcept {
    return capture_lost;
}

StandardStreams::StandardStreams() {
    saved_out_.copyfmt(std::cout);
    saved_err_.copyfmt(std::cerr);
    saved_log_.copyfmt(std::clog);
}

void StandardStreams::restore() {
    restore_stream(std::cout, saved_out_);
    restore_stream(std::cerr, saved_err_);
    restore_stream(std::clog, saved_log_);
}

}  // namespace testkit
