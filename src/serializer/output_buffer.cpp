#include "serializer/output_buffer.hpp"

#include <cstdlib>

namespace virn {

namespace {

// The thread's buffer and its in-use flag. The storage is plain memory (no Python objects), so the
// destructor at thread exit needs no GIL.
struct ThreadBuffer {
  OutputBuffer buffer;
  bool in_use = false;
};

thread_local ThreadBuffer thread_buffer;

}  // namespace

OutputBuffer::~OutputBuffer() {
  std::free(data_);
}

bool OutputBuffer::grow(std::size_t extra) noexcept {
  std::size_t needed = 0;
  if (__builtin_add_overflow(length_, extra, &needed)) return false;
  std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
  std::size_t target = doubled > needed ? doubled : needed;
  if (target < 8) target = 8;
  void* grown = std::realloc(data_, target);
  if (grown == nullptr && target > needed) {
    // Doubling may ask for far more than needed; the exact size may still fit.
    target = needed;
    grown = std::realloc(data_, target);
  }
  if (grown == nullptr) return false;
  data_ = static_cast<char*>(grown);
  capacity_ = target;
  return true;
}

bool BufferLease::acquire() noexcept {
  if (!thread_buffer.in_use) {
    OutputBuffer& own = thread_buffer.buffer;
    if (own.capacity() == 0 && !own.reserve(OutputBuffer::kInitialCapacity)) return false;
    own.clear();
    thread_buffer.in_use = true;
    holds_thread_buffer_ = true;
    buffer_ = &own;
    return true;
  }
  private_.emplace();
  buffer_ = &*private_;
  return buffer_->reserve(OutputBuffer::kInitialCapacity);
}

BufferLease::~BufferLease() {
  if (holds_thread_buffer_) thread_buffer.in_use = false;
}

}  // namespace virn
