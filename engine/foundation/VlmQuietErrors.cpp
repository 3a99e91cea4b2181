/*
 * Counts live TVlmQuietErrors scopes per thread, so nested scopes stay quiet until the outermost
 * ends.
 */
#include "engine/foundation/VlmQuietErrors.h"

namespace {
thread_local int GQuietDepth = 0;
} // namespace

TVlmQuietErrors::TVlmQuietErrors() { ++GQuietDepth; }
TVlmQuietErrors::~TVlmQuietErrors() { --GQuietDepth; }
bool TVlmQuietErrors::Active() { return GQuietDepth > 0; }
