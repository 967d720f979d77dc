// quorrin-search with --heat-map as a process: the same output as without,
// the picture whole beside it, and a path that cannot take it refused before
// any work.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../tests/child_process.hpp"
#include "png_image.hpp"

namespace {

using quorrin::testing::Outcome;
using quorrin::testing::test_file;

Outcome run_shell(const std::string& script) {
    return quorrin::testing::run_program(
        {"/bin/bash", "-c", script, "bash", QUORRIN_SEARCH_BINARY});
}

TEST(HeatMapProcess, TheSameOutputAndAWholePicture) {
    const std::string dir = test_file(".dir");
    std::filesystem::create_directories(dir);
    const std::string question = "\"$1\" --size 24 --layers 3 --layer -62 --bits 3 --threshold 0.8";
    const Outcome plain = run_shell(question);
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    ASSERT_NE(plain.out, "");
    for (const char* format : {"text", "tsv"}) {
        std::string command = question;
        command += std::string(" --format ") + format + " --heat-map '" + dir + "/h.png' --scale 2";
        const Outcome mapped = run_shell(command);
        EXPECT_EQ(mapped.exit_status, 0) << mapped.err;
        EXPECT_EQ(mapped.err, "");
        if (std::string(format) == "text") {
            EXPECT_EQ(mapped.out, plain.out);
        }
        const quorrin::testing::Image image = quorrin::testing::read_png(dir + "/h.png");
        // Three layers of 24 cells side by side, at 2 pixels a cell.
        EXPECT_GT(image.width, 3U * 24 * 2);
        EXPECT_GT(image.height, 24U * 2);
    }
    // Nothing else is left in the directory: no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
    std::filesystem::remove_all(dir);
}

TEST(HeatMapProcess, APathThatCannotTakeItIsRefusedFirst) {
    for (const std::string& script :
         {std::string(R"("$1" --heat-map /nonexistent/dir/h.png)"),
          std::string(R"("$1" --heat-map /nonexistent/dir/h.png --threshold 0.5 --bits 12)"),
          std::string(R"("$1" --heat-map h.png --picture p.png)"),
          std::string(R"("$1" --heat-map '')")}) {
        const Outcome outcome = run_shell(script);
        EXPECT_EQ(outcome.exit_status, 2) << script << ": " << outcome.err;
        EXPECT_EQ(outcome.out, "") << script;
        EXPECT_NE(outcome.err.find("--heat-map"), std::string::npos) << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }
}

}  // namespace
