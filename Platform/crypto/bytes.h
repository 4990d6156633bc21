// Byte views and the wiped buffer for secrets, shared by the crypto layer.
// Inputs are read through `ByteView`, so support::Bytes, std::vector, std::array
// or SecretBytes all pass as they are and a text passes through `bytesOf`.
// Public outputs (boxes, signatures, public keys, nonces) are support::Bytes.
// SecretBytes overwrites its memory (explicit_bzero) whenever it releases it:
// on destruction and on every reallocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "Support/base64/base64.h"

namespace platform::crypto {

using ByteView = std::span<const std::uint8_t>;

// The bytes of a text exactly as stored (UTF-8 for texts); views `text`.
inline ByteView bytesOf(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Overwrites `size` bytes at `data` in a way the compiler cannot drop.
void wipe(void* data, std::size_t size) noexcept;

template <typename T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
  void deallocate(T* pointer, std::size_t count) noexcept {
    wipe(pointer, count * sizeof(T));
    std::allocator<T>{}.deallocate(pointer, count);
  }

  friend bool operator==(const WipingAllocator&, const WipingAllocator&) noexcept { return true; }
};

// Keys, shared secrets and derived key material.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

}  // namespace platform::crypto
