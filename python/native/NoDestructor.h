#pragma once
// NoDestructor<T>: a T that is built on first use and never destroyed, for
// process-wide state that threads outside the program's control may still use
// while static objects are being destroyed at exit.
#include <cstddef>
#include <memory>
#include <utility>

namespace vexora {

template <class T>
class NoDestructor {
 public:
  template <class... Arguments>
  explicit NoDestructor(Arguments&&... arguments) {
    std::construct_at(pointer(), std::forward<Arguments>(arguments)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  ~NoDestructor() = default;

  T& operator*() { return *pointer(); }
  T* operator->() { return pointer(); }

 private:
  T* pointer() { return std::launder(reinterpret_cast<T*>(storage_)); }

  alignas(T) std::byte storage_[sizeof(T)];
};

}  // namespace vexora
