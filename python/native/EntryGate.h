#pragma once
// EntryGate: lets threads into a resource until it is closed, and lets the
// closer wait until every thread that got in has left. The vexora extension
// passes every entry into the interpreter from a component thread through one,
// so that none is inside, or waiting for the GIL, once finalization begins.
//
// Thread-safety: any thread may enter, leave and close at once. close() waits
// for the passes handed out before it, so a thread must not close while it
// holds a pass itself.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

namespace vexora {

class EntryGate {
 public:
  // Held while inside; an empty pass means the gate was closed.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Pass& operator=(Pass&& other) noexcept {
      if (this != &other) {
        reset();
        gate_ = std::exchange(other.gate_, nullptr);
      }
      return *this;
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() { reset(); }

    explicit operator bool() const { return gate_ != nullptr; }

   private:
    friend class EntryGate;
    explicit Pass(EntryGate* gate) : gate_(gate) {}
    void reset() {
      if (gate_ != nullptr) std::exchange(gate_, nullptr)->leave();
    }

    EntryGate* gate_ = nullptr;
  };

  Pass enter() {
    const std::lock_guard lock(mutex_);
    if (closed_) return Pass();
    ++inside_;
    return Pass(this);
  }

  // After this returns no pass is held and every enter() comes back empty.
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    left_.wait(lock, [this] { return inside_ == 0; });
  }

  bool closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  void leave() {
    const std::lock_guard lock(mutex_);
    // Notified under the lock: the closer may destroy the gate once it wakes.
    if (--inside_ == 0) left_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable left_;
  std::size_t inside_ = 0;
  bool closed_ = false;
};

}  // namespace vexora
