#include "platform/gather_buffer.h"

#include <algorithm>
#include <cstring>

namespace platform {

GatherBuffer::GatherBuffer(std::size_t burst)
    : buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(burst)),
      base_(buffer_.get()),
      capacity_(burst),
      burst_(burst) {
  room_.At = base_;
  SetEnd();
}

void GatherBuffer::SetEnd() {
  // A buffer grown past the burst offers no room until it has emptied.
  std::uint8_t* end = base_ + burst_;
  room_.End = offered_ && room_.At < end ? end : room_.At;
}

void GatherBuffer::Append(const void* data, std::size_t n) {
  if (n == 0) return;
  const std::size_t size = Size();
  if (static_cast<std::size_t>(room_.At - base_) + n > capacity_) {
    if (size + n <= capacity_) {
      // What is left of a short write moves to the front, once.
      std::memmove(base_, base_ + sent_, size);
    } else {
      // More than a burst at once (an encoded burst, a telnet line's
      // doubled bytes): the buffer grows.
      const std::size_t capacity = std::max(capacity_ * 2, size + n);
      auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
      std::memcpy(bigger.get(), base_ + sent_, size);
      buffer_ = std::move(bigger);
      base_ = buffer_.get();
      capacity_ = capacity;
    }
    sent_ = 0;
    room_.At = base_ + size;
  }
  std::memcpy(room_.At, data, n);
  room_.At += n;
  SetEnd();
}

void GatherBuffer::Taken(std::size_t n) {
  sent_ += std::min(n, Size());
  if (Empty()) Clear();
}

void GatherBuffer::Clear() {
  sent_ = 0;
  room_.At = base_;
  SetEnd();
}

void GatherBuffer::OfferRoom(bool on) {
  offered_ = on;
  SetEnd();
}

}  // namespace platform
