#pragma once
// DispatchObject: a Python-side reference to an automation object. Members are
// found by name with GetIDsOfNames and called with Invoke (as a method or a
// property get), so any member of the object's type library works without code
// of its own here. Failures raise vexora.AutomationError.
//
// Invoke runs without the GIL: the component calls scripts back on its own
// threads, and those calls need it.
//
// Thread-safety: may be used from any Python thread. The reference itself is
// read and given up only under the GIL, and a call holds a reference of its own
// while the GIL is released, so release() on one thread never frees the object
// under a call on another. The object's own contract applies to concurrent calls.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/automation/Automation.h"
#include "platform/automation/ComPtr.h"

namespace vexora {

class DispatchObject {
 public:
  explicit DispatchObject(platform::automation::com_ptr<IDispatch> object) : object_(std::move(object)) {}
  // The last reference of a component object may end a run whose threads wait
  // for the GIL to deliver a callback: it is given back without the GIL.
  ~DispatchObject() { release(); }
  DispatchObject(const DispatchObject&) = default;
  DispatchObject(DispatchObject&&) noexcept = default;
  DispatchObject& operator=(const DispatchObject&) = delete;

  // Needs the GIL (as every member but the destructor).
  pybind11::object invoke(const std::wstring& member, const pybind11::args& arguments);
  // The member's DISPID; AutomationError (DISP_E_UNKNOWNNAME) when the object has none.
  DISPID memberId(const std::wstring& member);
  IDispatch* get() const { return object_.get(); }
  // The object's identity: the address of its IUnknown, equal for every
  // reference to the same object; 0 once released.
  std::uintptr_t identity() const;
  // Gives the reference back at once instead of when Python collects this.
  void release();

 private:
  // A reference of the caller's own; AutomationError once released.
  platform::automation::com_ptr<IDispatch> take(const std::wstring& member) const;

  platform::automation::com_ptr<IDispatch> object_;
};

// Raises vexora.AutomationError(hresult, member, description, argument), argument
// being the position of the argument at fault (from 0) when one is.
[[noreturn]] void raiseAutomationError(HRESULT hr, const std::wstring& member, const std::wstring& description = {},
                                       std::optional<std::size_t> argument = std::nullopt);

}  // namespace vexora
