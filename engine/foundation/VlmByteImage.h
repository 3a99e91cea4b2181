// VlmByteImage: the engine's one codec for little-endian integers and reals
// at unaligned addresses. Every stored integer (field images, file headers,
// pages, index items, log records) is read and written through it, so the
// byte order of a stored format is decided here alone.
//
// VlmLoad<T> / VlmStore<T> for an integer or floating type T move
// sizeof(T) bytes, least significant first, whatever the host's byte order;
// a real is stored as the bits of its IEEE 754 form. Any other trivially
// copyable T (a GUID's 16 bytes) is copied as it lies. Neither checks
// bounds: the caller names bytes it owns (TLxMemory and the page sites check
// their bounds first, then call these).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vlm_byte_image {
// The unsigned integer of a type's width.
template <size_t N> struct TUnsigned;
template <> struct TUnsigned<1> { using Type = uint8_t; };
template <> struct TUnsigned<2> { using Type = uint16_t; };
template <> struct TUnsigned<4> { using Type = uint32_t; };
template <> struct TUnsigned<8> { using Type = uint64_t; };

// V with its bytes in reverse order (the step a big-endian host needs).
template <class U> constexpr U Reversed(U V) {
  U r = 0;
  for (size_t i = 0; i < sizeof(U); ++i) {
    r = static_cast<U>((r << 8) | (V & 0xFF));
    V = static_cast<U>(V >> 8);
  }
  return r;
}

template <class U> inline U LoadUnsigned(const uint8_t *P) {
  U v;
  std::memcpy(&v, P, sizeof v);
  if constexpr (std::endian::native == std::endian::big && sizeof(U) > 1)
    v = Reversed(v);
  return v;
}

template <class U> inline void StoreUnsigned(uint8_t *P, U V) {
  if constexpr (std::endian::native == std::endian::big && sizeof(U) > 1)
    V = Reversed(V);
  std::memcpy(P, &V, sizeof V);
}
} // namespace vlm_byte_image

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "the codec knows little- and big-endian hosts");

template <class T> inline T VlmLoad(const uint8_t *P) {
  static_assert(std::is_trivially_copyable_v<T>);
  if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>) {
    using U = typename vlm_byte_image::TUnsigned<sizeof(T)>::Type;
    return std::bit_cast<T>(vlm_byte_image::LoadUnsigned<U>(P));
  } else {
    T v;
    std::memcpy(&v, P, sizeof v);
    return v;
  }
}

template <class T> inline void VlmStore(uint8_t *P, T V) {
  static_assert(std::is_trivially_copyable_v<T>);
  if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>) {
    using U = typename vlm_byte_image::TUnsigned<sizeof(T)>::Type;
    vlm_byte_image::StoreUnsigned<U>(P, std::bit_cast<U>(V));
  } else {
    std::memcpy(P, &V, sizeof V);
  }
}

// A length prefix of Width (1, 2 or 4) bytes.
inline uint32_t VlmLoadPrefix(const uint8_t *P, uint32_t Width) {
  return Width == 1 ? P[0] : Width == 2 ? VlmLoad<uint16_t>(P) : VlmLoad<uint32_t>(P);
}

inline void VlmStorePrefix(uint8_t *P, uint32_t Width, uint32_t V) {
  if (Width == 1)
    P[0] = static_cast<uint8_t>(V);
  else if (Width == 2)
    VlmStore<uint16_t>(P, static_cast<uint16_t>(V));
  else
    VlmStore<uint32_t>(P, V);
}
