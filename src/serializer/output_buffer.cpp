#include "serializer/output_buffer.hpp"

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
