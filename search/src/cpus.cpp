#include "cpus.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#ifdef __linux__
#include <sched.h>

#include <cerrno>
#endif

namespace quorrin {

std::optional<unsigned> cpus_of_quota(std::string_view cpu_max) {
    const std::size_t space = cpu_max.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view quota_text = cpu_max.substr(0, space);
    std::string_view period_text = cpu_max.substr(space + 1);
    while (!period_text.empty() && (period_text.back() == '\n' || period_text.back() == ' ')) {
        period_text.remove_suffix(1);
    }
    std::uint64_t quota = 0;
    std::uint64_t period = 0;
    const auto read = [](std::string_view text, std::uint64_t& value) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && end == text.data() + text.size();
    };
    if (!read(quota_text, quota) || !read(period_text, period) || quota == 0 || period == 0) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::min<std::uint64_t>((quota + period - 1) / period, UINT_MAX));
}

namespace {

// The CPUs an AssumedCpus of this thread assumes; 0 for none.
thread_local unsigned assumed_cpus = 0;

#ifdef __linux__
// The CPUs of the process's affinity mask, or nothing when the system does
// not say.
std::optional<unsigned> affinity_cpus() {
    // A mask of every CPU the system may have: larger masks for larger systems.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(cpus));
        if (set == nullptr) {
            return std::nullopt;
        }
        const std::size_t size = CPU_ALLOC_SIZE(static_cast<std::size_t>(cpus));
        const int result = ::sched_getaffinity(0, size, set);
        const int error = errno;
        const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (result == 0) {
            return count > 0 ? std::optional<unsigned>(static_cast<unsigned>(count)) : std::nullopt;
        }
        if (error != EINVAL) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The fewest CPUs that a cgroup v2 quota allows the process, over its
// cgroup and those above it, or nothing where none is set.
std::optional<unsigned> quota_cpus() {
    // Where the unified hierarchy is mounted, and the process's cgroup in it.
    std::string mount_root;
    std::string mount_point;
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        if (line.find(" - cgroup2 ") == std::string::npos) {
            continue;
        }
        // ID PARENT MAJOR:MINOR ROOT MOUNT_POINT ...
        std::size_t at = 0;
        std::string fields[5];
        for (std::string& field : fields) {
            const std::size_t end = line.find(' ', at);
            field = line.substr(at, end - at);
            at = end == std::string::npos ? line.size() : end + 1;
        }
        mount_root = fields[3];
        mount_point = fields[4];
        break;
    }
    std::string path;
    std::ifstream cgroups("/proc/self/cgroup");
    for (std::string line; std::getline(cgroups, line);) {
        if (line.starts_with("0::")) {
            path = line.substr(3);
        }
    }
    if (mount_point.empty() || path.empty()) {
        return std::nullopt;
    }
    if (mount_root != "/" && path.starts_with(mount_root)) {
        path = path.substr(mount_root.size());
    }
    std::optional<unsigned> fewest;
    while (true) {
        std::ifstream file(mount_point + path + "/cpu.max");
        std::string cpu_max;
        if (std::getline(file, cpu_max)) {
            if (const std::optional<unsigned> cpus = cpus_of_quota(cpu_max)) {
                fewest = std::min(fewest.value_or(UINT_MAX), *cpus);
            }
        }
        const std::size_t slash = path.find_last_of('/');
        if (path.empty() || slash == std::string::npos) {
            break;
        }
        path = path.substr(0, slash);  // "/a/b" to "/a", "/a" to "" (the mount point)
    }
    return fewest;
}
#endif

}  // namespace

AssumedCpus::AssumedCpus(unsigned cpus)
    : before_(std::exchange(assumed_cpus, std::max(1U, cpus))) {}

AssumedCpus::~AssumedCpus() { assumed_cpus = before_; }

unsigned usable_cpus() {
    if (assumed_cpus != 0) {
        return assumed_cpus;
    }
    unsigned cpus = std::max(1U, std::thread::hardware_concurrency());
#ifdef __linux__
    if (const std::optional<unsigned> allowed = affinity_cpus()) {
        cpus = *allowed;
    }
    if (const std::optional<unsigned> quota = quota_cpus()) {
        cpus = std::min(cpus, *quota);
    }
#endif
    return std::max(1U, cpus);
}

}  // namespace quorrin
