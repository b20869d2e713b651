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
  ThreadBuffer& mine = thread_buffer;
  if (!mine.in_use) {
    OutputBuffer& own = mine.buffer;
    if (own.capacity() == 0 && !own.reserve(OutputBuffer::kInitialCapacity)) return false;
    own.clear();
    mine.in_use = true;
    thread_in_use_ = &mine.in_use;
    buffer_ = &own;
    return true;
  }
  private_.emplace();
  buffer_ = &*private_;
  return buffer_->reserve(OutputBuffer::kInitialCapacity);
}

BufferLease::~BufferLease() {
  if (thread_in_use_ != nullptr) *thread_in_use_ = false;
}

}  // namespace virn
