/*
 * Converts values between Python objects and automation VARIANTs in both directions. toVariant
 * fills a VARIANT the caller owns, trying cases in order: booleans before ints, path-likes before
 * bytes and str, and any object not rejected becomes a script object through wrapPythonObject.
 * fromVariant reads a VARIANT, following VT_BYREF, and gives interfaces back as DispatchObject
 * references. Both throw on a type they cannot carry; callPython turns such throws into
 * DISP_E_TYPEMISMATCH.
 */
#include "native/VariantConversion.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "native/DispatchObject.h"
#include "native/PythonCallback.h"

namespace py = pybind11;

namespace vexora {
namespace {

// Text as the component keeps names: one wchar_t per code point, the bytes of a
// file name that are not UTF-8 as U+DC80..U+DCFF. Python's str holds them the
// same way (surrogateescape), so code points pass unchanged both ways.
BSTR textToBstr(const py::handle& text) {
  Py_ssize_t length = 0;
  if (PyUnicode_READY(text.ptr()) != 0) throw py::error_already_set();
  length = PyUnicode_GET_LENGTH(text.ptr());
  // Sized in code points. Since wchar_t is as wide as Py_UCS4, the copy writes straight into it,
  // and no terminator is asked for.
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  static_assert(sizeof(wchar_t) == sizeof(Py_UCS4));
  if (length > 0 && PyUnicode_AsUCS4(text.ptr(), reinterpret_cast<Py_UCS4*>(wide.data()), length, 0) == nullptr) {
    throw py::error_already_set();
  }
  // The caller owns the BSTR; an allocation failure becomes bad_alloc.
  BSTR result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (result == nullptr) throw std::bad_alloc();
  return result;
}

// A file name as bytes, decoded as os.fsdecode does on this system.
py::str bytesToText(const py::handle& bytes) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw py::error_already_set();
  // Under surrogateescape, a byte that is not UTF-8, such as 0xFF, becomes U+DCFF, so the
  // component gets back the same bytes.
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(data, size, "surrogateescape"));
}

py::str bstrToText(BSTR text) {
  // A null BSTR stands for the empty string in automation.
  if (text == nullptr) return py::str("");
  PyObject* result = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text, SysStringLen(text));
  if (result == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(result);
}

bool isPathLike(const py::handle& value) {
  return !py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) && py::hasattr(value, "__fspath__");
}

}  // namespace

void toVariant(const py::handle& value, VARIANT& target) {
  if (value.is_none()) return;
  // Checked before int, since Python's bool is a subclass of int.
  if (py::isinstance<py::bool_>(value)) {
    target.vt = VT_BOOL;
    target.boolVal = value.cast<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
    return;
  }
  if (py::isinstance<py::int_>(value)) {
    // Python's int has no bounds; automation's integers have.
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0) throw std::overflow_error("an integer beyond 64 bits");
    // Picks the narrowest type: 5 is VT_I4, a value past LONG's maximum but within ULONG's is
    // VT_UI4, and a negative value below LONG's minimum is VT_I8.
    if (number >= std::numeric_limits<LONG>::min() && number <= std::numeric_limits<LONG>::max()) {
      target.vt = VT_I4;
      target.lVal = static_cast<LONG>(number);
    } else if (number >= 0 && number <= std::numeric_limits<ULONG>::max()) {
      target.vt = VT_UI4;
      target.ulVal = static_cast<ULONG>(number);
    } else {
      target.vt = VT_I8;
      target.llVal = number;
    }
    return;
  }
  if (py::isinstance<py::float_>(value)) {
    target.vt = VT_R8;
    target.dblVal = value.cast<double>();
    return;
  }
  // __fspath__ may give str or bytes; the recursive call then handles whichever comes back.
  if (isPathLike(value)) {
    PyObject* path = PyOS_FSPath(value.ptr());
    if (path == nullptr) throw py::error_already_set();
    toVariant(py::reinterpret_steal<py::object>(path), target);
    return;
  }
  if (py::isinstance<py::bytes>(value)) {
    toVariant(bytesToText(value), target);
    return;
  }
  if (py::isinstance<py::str>(value)) {
    // vt is set only after the allocation succeeds, so a throw leaves target's type as it was.
    target.bstrVal = textToBstr(value);
    target.vt = VT_BSTR;
    return;
  }
  if (py::isinstance<DispatchObject>(value)) {
    IDispatch* object = value.cast<DispatchObject&>().get();
    if (object == nullptr) throw std::invalid_argument("a released automation object");
    // The VARIANT now owns a reference of its own, given back by VariantClear.
    object->AddRef();
    target.vt = VT_DISPATCH;
    target.pdispVal = object;
    return;
  }
  // Without this test, these containers would fall through to the wrapper below and become script
  // objects.
  if (py::isinstance<py::bytearray>(value) || py::isinstance<py::memoryview>(value) || py::isinstance<py::tuple>(value) ||
      py::isinstance<py::list>(value) || py::isinstance<py::dict>(value)) {
    throw std::invalid_argument("a value automation cannot carry");
  }
  // detach hands the wrapper's reference to target.
  target.pdispVal = wrapPythonObject(py::reinterpret_borrow<py::object>(value)).detach();
  if (target.pdispVal == nullptr) throw std::bad_alloc();
  target.vt = VT_DISPATCH;
}

py::object fromVariant(const VARIANT& value) {
  const bool byReference = (value.vt & VT_BYREF) != 0;
  const VARTYPE type = value.vt & ~VT_BYREF;
  // A by-reference VARIANT with no pointer reads as None.
  if (byReference && value.byref == nullptr) return py::none();
  // The field itself, or what a VT_BYREF value points at.
  const auto read = [&]<class Field>(Field VARIANT::*field) {
    return byReference ? *static_cast<const Field*>(value.byref) : value.*field;
  };
  switch (type) {
    case VT_EMPTY:
    case VT_NULL:
      return py::none();
    case VT_BOOL:
      // Any nonzero value counts as true, not only VARIANT_TRUE.
      return py::bool_(read(&VARIANT::boolVal) != VARIANT_FALSE);
    case VT_I2:
      return py::int_(read(&VARIANT::iVal));
    case VT_I4:
      return py::int_(read(&VARIANT::lVal));
    case VT_INT:
      return py::int_(read(&VARIANT::intVal));
    case VT_UI1:
      return py::int_(read(&VARIANT::bVal));
    case VT_UI2:
      return py::int_(read(&VARIANT::uiVal));
    case VT_UI4:
      return py::int_(read(&VARIANT::ulVal));
    case VT_UINT:
      return py::int_(read(&VARIANT::uintVal));
    case VT_ERROR:
      // The error code comes back as a plain int.
      return py::int_(read(&VARIANT::lVal));
    case VT_I8:
      return py::int_(read(&VARIANT::llVal));
    case VT_R8:
      return py::float_(read(&VARIANT::dblVal));
    case VT_BSTR:
      return bstrToText(read(&VARIANT::bstrVal));
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      IUnknown* unknown = type == VT_DISPATCH
                              ? static_cast<IUnknown*>(read(&VARIANT::pdispVal))
                              : read(&VARIANT::punkVal);
      if (unknown == nullptr) return py::none();
      platform::automation::com_ptr<IDispatch> object;
      // An object that does not answer IDispatch reads as None rather than raising.
      if (FAILED(unknown->QueryInterface(IID_IDispatch, object.put_void()))) return py::none();
      return py::cast(DispatchObject(std::move(object)));
    }
    case VT_VARIANT:
      // VT_VARIANT is only read by reference, one level at a time; a plain VT_VARIANT falls
      // through to the throw.
      if (byReference) return fromVariant(*static_cast<const VARIANT*>(value.byref));
      break;
    default:
      break;
  }
  // The message shows the full vt, including the VT_BYREF bit.
  throw std::invalid_argument("a VARIANT of type " + std::to_string(value.vt));
}

}  // namespace vexora
