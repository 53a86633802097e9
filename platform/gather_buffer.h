// The output a line has gathered and not yet handed to its descriptor: the
// bytes from an offset to the burst room's At in one buffer. What leaves
// is taken from the front by moving the offset, so a short write shifts
// nothing; what comes is put at At, by the line or by a driver filling
// the room itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/env.h"

namespace platform {

class GatherBuffer {
 public:
  // Room is offered for a burst of up to `burst` bytes.
  explicit GatherBuffer(std::size_t burst);
  GatherBuffer(const GatherBuffer&) = delete;
  GatherBuffer& operator=(const GatherBuffer&) = delete;

  const std::uint8_t* Data() const { return base_ + sent_; }
  std::size_t Size() const { return static_cast<std::size_t>(room_.At - base_) - sent_; }
  bool Empty() const { return room_.At == base_ + sent_; }
  // Takes all `n` bytes, past the burst's size if it must.
  void Append(const void* data, std::size_t n);
  // The first `n` bytes have left.
  void Taken(std::size_t n);
  void Clear();
  // Room offered (`on`) or none, for a line that takes no more.
  void OfferRoom(bool on);
  BurstRoom* Room() { return &room_; }

 private:
  void SetEnd();

  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint8_t* base_;
  std::size_t capacity_, burst_;
  std::size_t sent_ = 0;
  bool offered_ = true;
  BurstRoom room_;
};

}  // namespace platform
