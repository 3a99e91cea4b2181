/*
 * A singly linked stack of byte blocks, each an owned heap copy of the pushed bytes. Push links a
 * new entry above the old top, and every pop variant checks the top block before unlinking and
 * deleting it. Strings travel as a 4-byte character count followed by the characters, and the
 * string pops check that the block size matches that count. GetStackPosition and UnwindStack let a
 * caller drop everything pushed after a saved top, and the destructor unwinds the whole stack.
 */
#include "engine/foundation/VlmStack.h"

#include <cstring>

#include "engine/foundation/VlmCommon.h"

TVlmStack::~TVlmStack() { UnwindStack(nullptr); }

void TVlmStack::Push(const void *V, uint32_t Size) {
  // A zero-size push still allocates one byte so Block is never null, while Size records 0.
  auto *e = new TEntry{std::make_unique<uint8_t[]>(Size ? Size : 1), Size, UsStack};
  if (Size)
    std::memcpy(e->Block.get(), V, Size);
  UsStack = e;
}

void TVlmStack::PushAnsiStr(std::string_view S) {
  auto n = static_cast<uint32_t>(S.size());
  auto buf = std::make_unique<uint8_t[]>(4 + size_t{n});
  std::memcpy(buf.get(), &n, 4);
  std::memcpy(buf.get() + 4, S.data(), n);
  Push(buf.get(), 4 + n);
}

void TVlmStack::PushStringW(std::u16string_view S) {
  auto n = static_cast<uint32_t>(S.size());
  auto buf = std::make_unique<uint8_t[]>(4 + size_t{n} * 2);
  std::memcpy(buf.get(), &n, 4);
  std::memcpy(buf.get() + 4, S.data(), size_t{n} * 2);
  // For example, u"ab" gives n = 2 and an 8-byte block: 4 count bytes and 4 character bytes.
  Push(buf.get(), 4 + n * 2);
}

void TVlmStack::Pop() {
  Require(UsStack != nullptr, "Pop on an empty value stack");
  TEntry *e = UsStack;
  UsStack = e->Next;
  delete e;
}

void TVlmStack::Pop(void *V, uint32_t Size) {
  // A size mismatch is refused rather than copying a partial or overlong block.
  Require(UsStack != nullptr && UsStack->Size == Size, "Pop with a size that does not match the top block");
  std::memcpy(V, UsStack->Block.get(), Size);
  Pop();
}

std::string TVlmStack::PopString() {
  Require(UsStack != nullptr && UsStack->Size >= 4, "PopString without a string on top");
  uint32_t n;
  std::memcpy(&n, UsStack->Block.get(), 4);
  Require(UsStack->Size == 4 + n, "PopString without a string on top");
  std::string s(reinterpret_cast<const char *>(UsStack->Block.get() + 4), n);
  Pop();
  return s;
}

std::u16string TVlmStack::PopStringW() {
  Require(UsStack != nullptr && UsStack->Size >= 4, "PopStringW without a string on top");
  uint32_t n;
  std::memcpy(&n, UsStack->Block.get(), 4);
  // The count is widened to 64 bits so that n * 2 cannot wrap before the comparison.
  Require(UsStack->Size == 4 + uint64_t{n} * 2, "PopStringW without a string on top");
  std::u16string s(n, u'\0');
  std::memcpy(s.data(), UsStack->Block.get() + 4, size_t{n} * 2);
  Pop();
  return s;
}

uint32_t TVlmStack::StackGetTopSize() const { return UsStack ? UsStack->Size : 0; }

void TVlmStack::UnwindStack(const TEntry *Position) {
  // A null Position empties the stack; a Position that is no longer on the stack also empties it.
  while (UsStack && UsStack != Position) {
    TEntry *e = UsStack;
    UsStack = e->Next;
    delete e;
  }
}

std::unique_ptr<TVlmStack, void (*)(TVlmStack *)> VlmCreateStack() {
  // The deleter is a plain function pointer so the returned type matches the slot's unique_ptr
  // type.
  return {new TVlmStack, [](TVlmStack *S) { delete S; }};
}
