#include "platform/spawn.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_text;

std::filesystem::path script(const TempDir& dir, const std::string& body) {
    const auto path = dir / "child";
    write_text(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(Spawn, PassesArgumentsVerbatimAndOverridesEnvironment) {
    TempDir dir;
    ScopedEnv kept("WRENBELL_TEST_KEPT", "inherited");
    ScopedEnv replaced("WRENBELL_TEST_REPLACED", "old");
    ScopedEnv dropped("WRENBELL_TEST_DROPPED", "ours only");
    const auto child =
        script(dir, R"(printf '%s|' "$@" "$WRENBELL_TEST_KEPT" )"
                    R"("$WRENBELL_TEST_REPLACED" "${WRENBELL_TEST_DROPPED-unset}" >&2)"
                    "; exit 7");
    // Arguments that a shell would split, expand or redirect arrive untouched.
    platform::SpawnOptions options{child,
                                   {"two words", "$HOME", "; rm -rf x", ">out"},
                                   {{"WRENBELL_TEST_REPLACED", "new"}},
                                   true};
    platform::Separation separation;
    separation.unset_env = {"WRENBELL_TEST_DROPPED"};
    auto process = platform::spawn(options, separation);
    ASSERT_TRUE(process);
    const auto captured = process->read_stderr(1024);
    EXPECT_EQ(captured.bytes, "two words|$HOME|; rm -rf x|>out|inherited|new|unset|");
    EXPECT_FALSE(captured.truncated);
    const auto status = process->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 7);
    EXPECT_FALSE(status->success());
    EXPECT_FALSE(std::filesystem::exists(dir / ">out"));
}

// A program that may outlive us gets none of our streams: writing to them cannot end it.
TEST(Spawn, NullStreamsAreDevNull) {
    TempDir dir;
    const auto record = dir / "streams";
    // Looked at from a subshell, whose own output is the pipe to the shell.
    const auto child = script(dir,
                              "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); "
                              "c=$(readlink /proc/$$/fd/2); printf '%s\\n' \"$a\" \"$b\" "
                              "\"$c\" > '" +
                                  record.string() + "'; echo out; echo err >&2");
    platform::Separation separation;
    separation.null_streams = true;
    auto process = platform::spawn({child, {}, {}, false}, separation);
    ASSERT_TRUE(process);
    const auto status = process->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    EXPECT_EQ(testing_support::read_text(record), "/dev/null\n/dev/null\n/dev/null\n");
}

// A program that may outlive us leads a session and a group of its own, so that a hang-up or an
// interrupt sent to ours (a closed terminal, Ctrl+C) does not reach it; any other stays in ours.
// Either is looked at without waiting while it runs.
TEST(Spawn, AProgramOfItsOwnLeadsItsOwnSession) {
    TempDir dir;
    const auto child = script(dir, "exec sleep 30");
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "own session" : "ours");
        platform::Separation separation;
        separation.own_session = own;
        auto process = platform::spawn({child, {}, {}, false}, separation);
        ASSERT_TRUE(process);
        const pid_t pid = process->pid();
        EXPECT_EQ(::getsid(pid), own ? pid : ::getsid(0));
        EXPECT_EQ(::getpgid(pid), own ? pid : ::getpgrp());
        const auto running = process->try_wait();
        ASSERT_TRUE(running);
        EXPECT_FALSE(*running);

        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        std::optional<platform::ExitStatus> ended;
        for (int i = 0; i < 500 && !ended; ++i) {
            auto looked = process->try_wait();
            ASSERT_TRUE(looked);
            if (!(ended = *looked)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(ended) << "still running";
        EXPECT_EQ(ended->signal, SIGTERM);
        // Reaped: there is nothing more to wait for.
        EXPECT_EQ(process->try_wait().error(), std::errc::no_child_process);
    }
}

// The reading ends with the child, after what it wrote, even while a program it started (and
// left running) still holds the stream.
TEST(Spawn, ReadingEndsWithTheChildWhateverItsOwnChildrenHold) {
    TempDir dir;
    const auto pid_file = dir / "sleeper.pid";
    const auto child = script(dir, "echo before >&2; sleep 20 >&2 & echo $! > '" +
                                       pid_file.string() + "'; sleep 0.2; echo last >&2; exit 3");
    auto process = platform::spawn({child, {}, {}, true});
    ASSERT_TRUE(process);
    const auto started = std::chrono::steady_clock::now();
    const auto captured = process->read_stderr(1024);
    const auto took = std::chrono::steady_clock::now() - started;
    const auto status = process->wait();
    const auto sleeper = std::stoi(testing_support::read_text(pid_file));
    ::kill(sleeper, SIGKILL);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(captured.bytes, "before\nlast\n");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 3);
}

// A child gets default handling of every signal, whatever we ignore: our own SIGPIPE, or the
// SIGINT and SIGQUIT that a shell's background job starts with.
TEST(Spawn, TheChildStartsWithDefaultSignalHandling) {
    TempDir dir;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_int {}, old_quit {}, old_pipe {};
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &old_int), 0);
    ASSERT_EQ(::sigaction(SIGQUIT, &ignore, &old_quit), 0);
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
    auto process = platform::spawn(
        {script(dir, "grep -E '^Sig(Ign|Blk):' /proc/$$/status >&2"), {}, {}, true});
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ASSERT_TRUE(process);
    const auto lines = process->read_stderr(1024).bytes;
    ASSERT_TRUE(process->wait());
    // Bit n - 1 stands for signal n. Of the real-time signals from 32 on, the C library keeps two
    // for itself.
    unsigned long long blocked = ~0ull, ignored = ~0ull;
    ASSERT_EQ(std::sscanf(lines.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
        << lines;
    EXPECT_EQ(blocked, 0u) << lines;
    EXPECT_EQ(ignored & ((1ull << 31) - 1), 0u) << lines;
}

TEST(Spawn, KeepsOnlyTheLastBytesOfALongStream) {
    TempDir dir;
    const auto child = script(dir, "head -c 500000 /dev/zero | tr '\\0' 'x' >&2; echo END >&2");
    auto process = platform::spawn({child, {}, {}, true});
    ASSERT_TRUE(process);
    const auto captured = process->read_stderr(1000);
    EXPECT_TRUE(captured.truncated);
    EXPECT_EQ(captured.bytes.size(), 1000u);
    EXPECT_TRUE(captured.bytes.ends_with("xxxxEND\n"));
    ASSERT_TRUE(process->wait());
}

TEST(Spawn, ReportsSignalsAndStartFailures) {
    TempDir dir;
    auto killed = platform::spawn({script(dir, "kill -9 $$"), {}, {}, false});
    ASSERT_TRUE(killed);
    EXPECT_TRUE(killed->read_stderr(10).bytes.empty());
    const auto status = killed->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, 9);
    EXPECT_FALSE(status->success());

    auto missing = platform::spawn({dir / "no-such-program", {}, {}, true});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(Spawn, OwnExecutableIsKnown) {
    const auto self = platform::current_executable();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->filename(), "core_tests");
}

}  // namespace
