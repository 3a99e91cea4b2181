// VlmByteImage: little-endian loads and stores of field-image integers at
// unaligned addresses, shared by the data type units.
#pragma once

#include <cstdint>
#include <cstring>

template <class T> inline T VlmLoad(const uint8_t *P) {
  T v;
  std::memcpy(&v, P, sizeof v);
  return v;
}

template <class T> inline void VlmStore(uint8_t *P, T V) { std::memcpy(P, &V, sizeof V); }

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
