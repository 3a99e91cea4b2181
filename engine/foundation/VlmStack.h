// VlmStack: TVlmStack, the byte stack of the expression evaluator.
//
// A stack of byte blocks; each entry owns a copy of its block. Every session
// owns one through TVlmServices::Stack (use VlmCreateStack to fill that slot).
// Not thread-safe: used by its session's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TVlmStack {
public:
  struct TEntry {
    std::unique_ptr<uint8_t[]> Block;
    uint32_t Size;
    TEntry *Next;
  };

  TVlmStack() = default;
  ~TVlmStack();
  TVlmStack(const TVlmStack &) = delete;
  TVlmStack &operator=(const TVlmStack &) = delete;

  // Pushes a copy of Size bytes at V.
  void Push(const void *V, uint32_t Size);
  // Pushes a 4-byte character count followed by the characters.
  void PushAnsiStr(std::string_view S);
  void PushStringW(std::u16string_view S);
  // Discards the top block. Raises ELxPreconditionFailed on an empty stack.
  void Pop();
  // Copies the top block into V (Size bytes, which must equal the block's
  // size) and discards it.
  void Pop(void *V, uint32_t Size);
  // Rebuilds a string pushed with PushAnsiStr / PushStringW and discards it.
  std::string PopString();
  std::u16string PopStringW();
  uint32_t StackGetTopSize() const;
  // The top entry (null when empty); a position for UnwindStack.
  const TEntry *GetStackPosition() const { return UsStack; }
  // Pops until Position is the top or the stack is empty.
  void UnwindStack(const TEntry *Position);
  bool Empty() const { return UsStack == nullptr; }

  TEntry *UsStack = nullptr;
};

// A stack for TVlmServices::Stack.
std::unique_ptr<TVlmStack, void (*)(TVlmStack *)> VlmCreateStack();
