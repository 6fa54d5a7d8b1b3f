// An unbounded multi-producer, single-consumer channel between threads.
//
// Senders never wait: a send appends to a queue under a short lock. The one receiver waits with a
// deadline, so a thread that must also do housekeeping wakes on time. When every sender is gone
// the receiver first drains what is queued and then learns that nothing more can come.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/clock.hpp"

namespace core {

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

enum class ReceiveStatus { Value, Timeout, Disconnected };

template <class T>
struct Received {
    ReceiveStatus status = ReceiveStatus::Timeout;
    std::optional<T> value;  // set only with ReceiveStatus::Value
};

template <class T>
class Sender {
  public:
    Sender(const Sender& other) : state_(other.state_) { add_sender(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues the value; false (and the value is dropped) when the receiver is gone.
    bool send(T value) {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return true;
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void add_sender() {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void release() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
  public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!state_) return;
        std::deque<T> dropped;  // released outside the lock
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        dropped.swap(state_->queue);
    }

    // The next value, waiting until `deadline` at the latest. Queued values come before the news
    // that every sender is gone.
    Received<T> receive_until(MonoTime deadline) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_until(lock, deadline,
                                 [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!state_->queue.empty()) {
            Received<T> out{ReceiveStatus::Value, std::move(state_->queue.front())};
            state_->queue.pop_front();
            return out;
        }
        if (state_->senders == 0) return {ReceiveStatus::Disconnected, std::nullopt};
        return {ReceiveStatus::Timeout, std::nullopt};
    }

    // The next queued value without waiting, or nothing when the queue is empty.
    std::optional<T> try_receive() {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) return std::nullopt;
        std::optional<T> out(std::move(state_->queue.front()));
        state_->queue.pop_front();
        return out;
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace core
