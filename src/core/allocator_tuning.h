#pragma once

namespace sheetfold
{

// How the program's allocator is tuned and asked to give memory back. Where the program is
// linked with jemalloc (SF_JEMALLOC) these talk to it; elsewhere they do what the C library
// allows, or nothing.

// Has the calling thread's allocator arena take its later address space in steps that huge
// pages can fill whole (see allocator_tuning.cpp). Every pool thread calls it as it starts,
// and so does a thread that loads, detects or writes before it works; after the first call in
// an arena it only looks the arena up.
void prepare_thread_arena();

// Hands the small blocks the calling thread keeps for its own reuse back to its arena, where
// release_free_memory() reaches them. A pool thread does this each time it falls idle, as a
// thread that ends does.
void release_thread_cache();

// Gives memory the program has freed back to the system where the allocator keeps it.
void release_free_memory();

// Bytes of freed memory the allocator keeps in the process for reuse, or -1 where the
// allocator does not tell.
long long free_memory_held();

} // namespace sheetfold
