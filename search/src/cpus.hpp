#pragma once

#include <optional>
#include <string_view>

// The CPUs a search's threads may run on.
namespace quorrin {

// The CPUs this process may use: those of its affinity mask, no more than a
// cgroup v2 CPU quota (cpu.max) of its cgroup or any cgroup above it allows,
// where the system has them (Linux); elsewhere the machine's processors as
// std::thread::hardware_concurrency() tells them. At least 1. Within the
// life of an AssumedCpus on the calling thread, its count instead.
unsigned usable_cpus();

// For the library's own tests: while it lives, usable_cpus() on the thread
// that made it answers `cpus`, so that a search started there runs on as
// many threads as `cpus` allows even on a machine with fewer CPUs, and the
// ways its threads interleave are tried on a small machine too. Searches on
// other threads are not affected.
class AssumedCpus {
public:
    explicit AssumedCpus(unsigned cpus);
    AssumedCpus(const AssumedCpus&) = delete;
    AssumedCpus& operator=(const AssumedCpus&) = delete;
    ~AssumedCpus();

private:
    unsigned before_;  // 0: none assumed
};

// The whole CPUs that a cgroup's cpu.max allows ("QUOTA PERIOD", rounded
// up), or nothing for "max PERIOD" (no quota) and anything unreadable.
std::optional<unsigned> cpus_of_quota(std::string_view cpu_max);

}  // namespace quorrin
