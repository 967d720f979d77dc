// The program on emulated CPUs that lack the faster kernels' instructions: it
// picks the kernels the CPU has at run time, and each choice prints the same
// output, byte for byte. qemu-user runs the (static) program on a CPU model
// with SSE2 alone (the SSE2 kernels), on one with SSSE3 but no AVX2 (the SSSE3
// kernels) and on one with AVX2 but no AVX-512.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "child_process.hpp"

namespace {

constexpr const char* qemu = "/usr/bin/qemu-x86_64";

using quorrin::testing::Outcome;
using quorrin::testing::read_file;

// Runs the program under qemu on the CPU model `cpu`.
Outcome run_emulated(const std::string& cpu) {
    return quorrin::testing::run_program({qemu, "-cpu", cpu, QUORRIN_BINARY});
}

// `text` without the lines qemu adds itself (warnings about features of the
// model that it does not emulate).
std::string without_qemu_lines(const std::string& text) {
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        const std::string line = text.substr(start, end - start);
        if (line.rfind("qemu-x86_64: ", 0) != 0) {
            kept += line;
        }
        start = end;
    }
    return kept;
}

class EmulatedCpu : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (::access(qemu, X_OK) != 0) {
            GTEST_SKIP() << qemu << " is not installed (Debian package qemu-user)";
        }
    }
};

TEST_P(EmulatedCpu, PrintsTheGoldenOutput) {
    const Outcome outcome = run_emulated(GetParam());
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(without_qemu_lines(outcome.err), "");
    const std::string golden = read_file(GOLDEN_OUTPUT);
    ASSERT_FALSE(golden.empty());
    // Too long to print whole: equal or not, and the sizes.
    EXPECT_TRUE(outcome.out == golden)
        << outcome.out.size() << " bytes, expected the golden " << golden.size();
}

// qemu64: x86-64 with SSE2 only, so the SSE2 kernels; Nehalem-v1: SSSE3 and
// no AVX, so the SSSE3 kernels; Haswell-v4: AVX2 and no AVX-512, so the AVX2
// kernels.
INSTANTIATE_TEST_SUITE_P(CpuModels, EmulatedCpu,
                         ::testing::Values("qemu64", "Nehalem-v1", "Haswell-v4"),
                         [](const auto& test_case) {
                             std::string name = test_case.param;
                             for (char& c : name) {
                                 c = c == '-' ? '_' : c;
                             }
                             return name;
                         });

}  // namespace
