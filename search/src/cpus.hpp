#pragma once

#include <optional>
#include <string_view>

// The CPUs a search's threads may run on.
namespace quorrin {

// The CPUs this process may use: those of its affinity mask, no more than a
// cgroup v2 CPU quota (cpu.max) of its cgroup or any cgroup above it allows,
// where the system has them (Linux); elsewhere the machine's processors as
// std::thread::hardware_concurrency() tells them. At least 1.
unsigned usable_cpus();

// The whole CPUs that a cgroup's cpu.max allows ("QUOTA PERIOD", rounded
// up), or nothing for "max PERIOD" (no quota) and anything unreadable.
std::optional<unsigned> cpus_of_quota(std::string_view cpu_max);

}  // namespace quorrin
