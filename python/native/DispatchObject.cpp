/*
 * Lets Python call an automation object. Each call converts the Python arguments to VARIANTs in
 * reverse order, looks up the member's DISPID and invokes it with the GIL released, then converts
 * the result back. A failing HRESULT becomes a Python AutomationError, raised by setting the
 * Python error and throwing error_already_set. Callers copy object_ under the GIL, so release()
 * can empty it while a call keeps its own reference.
 */
#include "native/DispatchObject.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include "native/VariantConversion.h"
#include "platform/automation/UniqueVariant.h"

namespace py = pybind11;
using platform::automation::com_ptr;

namespace vexora {
namespace {

// The arguments of one call, last first as DISPPARAMS wants them; cleared when
// the call is over.
class Arguments {
 public:
  // Every slot is initialised before any conversion, so each holds an empty VARIANT that
  // VariantClear accepts.
  Arguments(const py::args& arguments, const std::wstring& member) : values_(arguments.size()) {
    for (VARIANT& value : values_) VariantInit(&value);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      try {
        // Slots are filled in reverse: with 3 arguments, argument 0 goes to slot 2 and argument 2
        // to slot 0.
        toVariant(arguments[i], values_[arguments.size() - 1 - i]);
      } catch (const std::overflow_error& error) {
        // Only these three exception types are mapped to errors; anything else toVariant throws
        // passes through unchanged.
        raiseAutomationError(DISP_E_OVERFLOW, member, argumentText(i, error), i);
      } catch (const std::invalid_argument& error) {
        raiseAutomationError(DISP_E_TYPEMISMATCH, member, argumentText(i, error), i);
      } catch (const std::bad_alloc&) {
        raiseAutomationError(E_OUTOFMEMORY, member);
      }
    }
  }
  ~Arguments() {
    for (VARIANT& value : values_) VariantClear(&value);
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  DISPPARAMS parameters() {
    // The arguments are all positional, none named; the pointer is valid only while this object
    // lives.
    return DISPPARAMS{values_.data(), nullptr, static_cast<UINT>(values_.size()), 0};
  }

 private:
  static std::wstring argumentText(std::size_t index, const std::exception& error) {
    const std::string what = error.what();
    // Numbers arguments from 1 for the reader, and turns each byte of what() into one wide
    // character.
    return L"argument " + std::to_wstring(index + 1) + L" is " + std::wstring(what.begin(), what.end());
  }

  std::vector<VARIANT> values_;
};

// The position (from 0) of the argument Invoke named by its index in rgvarg,
// for the errors that name one.
std::optional<std::size_t> faultyArgument(HRESULT hr, UINT index, std::size_t count) {
  if (hr != DISP_E_TYPEMISMATCH && hr != DISP_E_OVERFLOW) return std::nullopt;
  if (index >= count) return std::nullopt;
  // Maps the reversed index back, for example index 0 of 3 arguments is position 2.
  return count - 1 - index;
}

std::wstring takeDescription(EXCEPINFO& exception) {
  std::wstring description;
  if (exception.bstrDescription != nullptr) description = exception.bstrDescription;
  // Frees all three strings whether Invoke filled them or not; the caller zero-initialises the
  // structure.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return description;
}

}  // namespace

void raiseAutomationError(HRESULT hr, const std::wstring& member, const std::wstring& description,
                          std::optional<std::size_t> argument) {
  const py::object type = py::module_::import("vexora._errors").attr("AutomationError");
  const py::object index = argument ? py::object(py::int_(*argument)) : py::object(py::none());
  const py::object error = type(static_cast<std::uint32_t>(hr), member, description, index);
  // Never returns: pybind11 passes the error it set on to Python.
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

com_ptr<IDispatch> DispatchObject::take(const std::wstring& member) const {
  // object_ is empty after release(); the copy returned gives the caller its own reference.
  if (!object_) raiseAutomationError(RPC_E_DISCONNECTED, member, L"the object was released");
  return object_;
}

DISPID DispatchObject::memberId(const std::wstring& member) {
  const com_ptr<IDispatch> object = take(member);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = S_OK;
  {
    const py::gil_scoped_release released;
    LPOLESTR name = const_cast<LPOLESTR>(member.c_str());
    hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id);
  }
  if (FAILED(hr)) raiseAutomationError(hr, member);
  return id;
}

py::object DispatchObject::invoke(const std::wstring& member, const py::args& arguments) {
  // Taken under the GIL: release() on another thread then only drops its own.
  const com_ptr<IDispatch> object = take(member);
  // Converted while the GIL is still held, because toVariant reads Python objects.
  Arguments values(arguments, member);
  DISPPARAMS parameters = values.parameters();
  platform::automation::UniqueVariant result;
  EXCEPINFO exception{};
  HRESULT hr = S_OK;
  UINT badArgument = 0;
  {
    // Without the GIL: the component may call this interpreter back meanwhile.
    const py::gil_scoped_release released;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR name = const_cast<LPOLESTR>(member.c_str());
    hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id);
    if (SUCCEEDED(hr)) {
      // Asking for a method or a property get lets a readable property be called like a method.
      hr = object->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &parameters,
                          result.put(), &exception, &badArgument);
    }
  }
  // The strings are taken before the error check, so they are freed on success too.
  const std::wstring description = takeDescription(exception);
  // The component's own error code replaces the generic exception code when it gives one.
  if (hr == DISP_E_EXCEPTION && exception.scode != 0) hr = exception.scode;
  if (FAILED(hr)) raiseAutomationError(hr, member, description, faultyArgument(hr, badArgument, arguments.size()));
  try {
    return fromVariant(*result.get());
  } catch (const std::invalid_argument& error) {
    raiseAutomationError(DISP_E_BADVARTYPE, member, L"the result cannot be shown in Python");
  }
}

std::uintptr_t DispatchObject::identity() const {
  if (!object_) return 0;
  // Objects are compared by their IUnknown pointer, the face COM uses for an object's identity.
  return reinterpret_cast<std::uintptr_t>(object_.try_query<IUnknown>(IID_IUnknown).get());
}

void DispatchObject::release() {
  if (!object_) return;
  // Taken out under the GIL, which every reader of object_ holds.
  com_ptr<IDispatch> taken = std::move(object_);
  // When this thread holds the GIL, the final Release runs with the GIL released, because it may
  // run the component's code; otherwise the reference is dropped when `taken` goes out of scope.
  if (PyGILState_Check() == 0) return;
  const py::gil_scoped_release released;
  taken.reset();
}

}  // namespace vexora
