#include "testkit/capture.hpp"

#include <iostream>
#include <new>

namespace testkit {
namespace {

thread_local std::string* capture_target = nullptr;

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
            return 0;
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

CaptureScope::CaptureScope(std::string& target) noexcept : previous_(capture_target) {
    capture_target = &target;
}

CaptureScope::~CaptureScope() {
    capture_target = previous_;
}

}  // namespace testkit
