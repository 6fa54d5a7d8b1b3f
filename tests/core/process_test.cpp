/*
 * Tests platform::run_process, which runs a program from an argument list and returns either a
 * ProcessRun (outcome, exit code, captured output and error text) or an error whose text() gives
 * the reason, and open_url's refusal of some inputs. Each test checks one rule: arguments arrive
 * unchanged, exit codes and error output are reported, a missing program or an empty list is an
 * error, the time limit ends an overrunning program, and a grandchild holding the output pipe does
 * not delay the return.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using platform::ProcessRun;
using Clock = std::chrono::steady_clock;

TEST(RunProcess, ArgumentsReachTheProgramUntouched) {
    // Shell metacharacters, quotes and a newline, plus an empty last argument: with "%s|%s" the
    // output is tricky + "|" only if no argument was split, expanded or dropped.
    const std::string tricky = "a;b|c$HOME`id`&&'\"\n*";
    auto run = platform::run_process({"printf", "%s|%s", tricky, ""});
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_TRUE(run->succeeded());
    EXPECT_EQ(run->output, tricky + "|");
}

TEST(RunProcess, ExitCodesAndErrorOutput) {
    auto ok = platform::run_process({"true"});
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->succeeded());

    auto failed = platform::run_process({"ls", "/nonexistent-wrenbell-path"});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->outcome, ProcessRun::Outcome::Exited);
    EXPECT_NE(failed->exit_code, 0);
    EXPECT_FALSE(failed->errors.empty());
    EXPECT_TRUE(failed->output.empty());
}

TEST(RunProcess, MissingProgramIsAnError) {
    auto run = platform::run_process({"wrenbell-no-such-program"});
    ASSERT_FALSE(run);
    // rfind(prefix, 0) == 0 checks only that the text starts with the prefix; the reason after the
    // colon is left unchecked.
    EXPECT_EQ(run.error().text().rfind("could not start wrenbell-no-such-program: ", 0), 0u);
    EXPECT_FALSE(platform::run_process({}));
}

TEST(RunProcess, OverrunningProgramIsKilledAtTheLimit) {
    platform::ProcessOptions options;
    // Against a 30-second sleep, a 200 ms limit must end the run as TimedOut, well inside the
    // 2-second bound checked below.
    options.time_limit = std::chrono::milliseconds(200);
    const auto start = Clock::now();
    auto run = platform::run_process({"sleep", "30"}, options);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->outcome, ProcessRun::Outcome::TimedOut);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(RunProcess, AGrandchildHoldingThePipeDoesNotHoldTheCallerUp) {
    // The program prints, leaves a child behind that keeps its output open, and exits.
    const auto start = Clock::now();
    // The forked child sleeps 3 s while holding the inherited stdout, so the 1500 ms bound
    // requires the call to return once the direct child exits, not when the pipe closes.
    auto run = platform::run_process(
        {"/usr/bin/python3", "-c",
         "import os, sys, time\nprint('hi', flush=True)\nif os.fork() == 0: time.sleep(3)\n"});
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_TRUE(run->succeeded());
    EXPECT_EQ(run->output, "hi\n");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
}

TEST(OpenUrl, RefusesWhatTheOpenerWouldReadAsAnOption) {
    // Text beginning with a dash would be read as an option by the opener; the empty string is
    // refused as well.
    EXPECT_FALSE(platform::open_url("--help"));
    EXPECT_FALSE(platform::open_url(""));
}

}  // namespace
