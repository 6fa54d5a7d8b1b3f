/*
 * Checks the channel from `make_channel`, which yields a copyable sender and a receiver.
 * `receive_until` waits until a deadline and reports `Value`, `Timeout` or `Disconnected`. Values
 * still queued are delivered before `Disconnected`, which comes only after every sender copy is
 * destroyed. `send` returns false once the receiver is gone.
 */
#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A deadline on the steady clock. At the default of zero it is already due, so a receive only
// checks the queue.
core::MonoTime soon(std::chrono::milliseconds d = 0ms) {
    return std::chrono::steady_clock::now() + d;
}

TEST(Channel, DeliversInOrderThenReportsTheLastSenderGone) {
    auto [sender, receiver] = core::make_channel<std::unique_ptr<std::string>>();
    // The copy keeps the channel connected while the original is moved out and destroyed in the
    // scoped block.
    auto copy = sender;
    { auto gone = std::move(sender); }
    EXPECT_EQ(receiver.receive_until(soon()).status, core::ReceiveStatus::Timeout);  // copy lives
    ASSERT_TRUE(copy.send(std::make_unique<std::string>("a")));
    ASSERT_TRUE(copy.send(std::make_unique<std::string>("b")));
    { auto gone = std::move(copy); }
    // What was queued still arrives before the news that nothing more can come.
    EXPECT_EQ(**receiver.receive_until(soon()).value, "a");
    EXPECT_EQ(**receiver.receive_until(soon()).value, "b");
    // With an hour's deadline, this must return at once; waiting for the deadline would hang the
    // test.
    EXPECT_EQ(receiver.receive_until(soon(1h)).status, core::ReceiveStatus::Disconnected);
}

TEST(Channel, WaitsUntilTheDeadlineOrAValue) {
    auto [sender, receiver] = core::make_channel<int>();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.receive_until(soon(30ms)).status, core::ReceiveStatus::Timeout);
    // A timeout must really wait out the deadline, not return early.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);

    // The thread holds its own sender copy and sends after 20 ms, well inside the 10 s deadline.
    std::thread producer([s = sender]() mutable {
        std::this_thread::sleep_for(20ms);
        s.send(7);
    });
    const auto got = receiver.receive_until(soon(10s));  // wakes on the send, not the deadline
    producer.join();
    ASSERT_EQ(got.status, core::ReceiveStatus::Value);
    EXPECT_EQ(*got.value, 7);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [sender, receiver] = core::make_channel<int>();
    { auto gone = std::move(receiver); }
    // With the receiver destroyed, `send` reports failure instead of queueing a value nobody can
    // read.
    EXPECT_FALSE(sender.send(1));
}

}  // namespace
