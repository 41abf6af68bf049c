// How much memory a run may use: the smallest of --max-memory, the machine's
// physical memory, the memory limit of the process's control group and the
// address space its limit (ulimit -v, a scheduler's per-job cap) leaves once
// the libraries are loaded. Pictures are refused against it before they are
// decoded, and the file threads are fitted into it before they start.
#pragma once

#include <cstdint>
#include <string>

namespace velora::imageio {

// The machine's physical memory (the largest int64_t when unknown).
int64_t physical_memory();

// --max-memory: the most memory one picture read may take (0 for no limit of
// its own).
void set_memory_budget(int64_t bytes);

// The limit in force and where it comes from, as a message names it: "the
// memory limit of 1024 MB (see --max-memory)", "the address-space limit of
// the process", "the memory limit of the process's control group".
struct MemoryLimit {
    int64_t bytes = 0;
    std::string source;
};
MemoryLimit memory_limit();
int64_t memory_budget();

// The limits the environment sets, each the largest int64_t where none is
// set: the soft address-space limit, and the control group's memory limit
// (cgroup v2 memory.max, or v1 memory.limit_in_bytes, the smallest along
// the group's path).
int64_t address_space_limit();
int64_t cgroup_memory_limit();

// Prepares the process for an address-space limit, before any thread starts:
// the allocator keeps few per-thread arenas (each reserves 64 MB of address
// space) and new threads reserve 2 MB stacks. Does nothing without such a
// limit.
void fit_process_to_limits();

// How many of `wanted` threads per pool the `pools` pools of file threads may
// start: all of them without an address-space limit; else as many as fit in
// half the address space left, and as the system can start at once. Throws
// OutOfMemory, naming the limit, when too little is left for a frame.
int threads_within_limits(int wanted, int pools);

}  // namespace velora::imageio
