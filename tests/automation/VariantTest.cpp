/*
 * Checks VariantCopy, VariantClear and VariantChangeType from the automation Variant header
 * against tables of cases. Small builders make stack VARIANTs of a single type, and Text puts a
 * BSTR inside a UniqueVariant. Each case compares the HRESULT and then the result's value member
 * on success. On failure some tests check that the target is left untouched. CountedObject's
 * reference count shows whether copy, clear and change-type take and give back interface
 * references in pairs.
 */
#include "platform/automation/Variant.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

#include "platform/automation/UniqueVariant.h"
#include "tests/automation/CountedObject.h"

namespace {

using platform::automation::UniqueVariant;

// Each builder starts from VariantInit, then sets vt and only the member that vt selects. None of
// them holds a BSTR or an interface, so they can be returned by value with nothing to free.
VARIANT i4(LONG v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}
VARIANT ui4(ULONG v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_UI4;
  r.ulVal = v;
  return r;
}
VARIANT boolean(VARIANT_BOOL v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_BOOL;
  r.boolVal = v;
  return r;
}
VARIANT r8(double v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_R8;
  r.dblVal = v;
  return r;
}
VARIANT i8(LONGLONG v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I8;
  r.llVal = v;
  return r;
}
// A VT_EMPTY value. Later cases expect it to convert to 0, to VARIANT_FALSE and to an empty
// string, and it also serves as a base whose vt is overwritten.
VARIANT empty() {
  VARIANT r;
  VariantInit(&r);
  return r;
}

// Owns a VT_BSTR built from a literal (embedded NULs kept).
struct Text {
  // The length is passed explicitly, so L"a\0b" of size 3 becomes a 3-character BSTR instead of
  // stopping at the NUL.
  explicit Text(std::wstring_view text) {
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  UniqueVariant v;
};

TEST(VariantTest, CopyOfTextIsIndependentAndKeepsNuls) {
  // The view needs the explicit length 3; a plain literal would end at the embedded NUL.
  Text source(std::wstring_view(L"a\0b", 3));
  UniqueVariant copy;
  ASSERT_EQ(VariantCopy(copy.get(), source.v.get()), S_OK);
  ASSERT_EQ(copy->vt, VT_BSTR);
  // A different pointer shows the BSTR was duplicated rather than shared. SysStringLen is used for
  // the length because the text holds a NUL.
  EXPECT_NE(copy->bstrVal, source.v->bstrVal);
  EXPECT_EQ(std::wstring(copy->bstrVal, SysStringLen(copy->bstrVal)), std::wstring(L"a\0b", 3));
}

TEST(VariantTest, InterfaceReferencesFollowCopyClearAndChangeType) {
  vxtest::CountedObject object;
  {
    UniqueVariant held;
    held->vt = VT_DISPATCH;
    held->pdispVal = &object;
    // Assigning pdispVal takes no reference by itself, so AddRef gives the held variant its own
    // reference: the count is 1.
    object.AddRef();
    UniqueVariant copy;
    ASSERT_EQ(VariantCopy(copy.get(), held.get()), S_OK);
    // The held reference plus the copy's new one make 2.
    EXPECT_EQ(object.references(), 2u);
    // Copying over a value gives the old reference back first.
    ASSERT_EQ(VariantCopy(copy.get(), held.get()), S_OK);
    EXPECT_EQ(object.references(), 2u);
    UniqueVariant unknown;
    ASSERT_EQ(VariantChangeType(unknown.get(), held.get(), 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(unknown->vt, VT_UNKNOWN);
    // The copy over an existing value kept the count at 2, and the VT_UNKNOWN conversion adds a
    // reference for unknown, making 3.
    EXPECT_EQ(object.references(), 3u);
    // In place: the old reference is dropped, the new one taken.
    ASSERT_EQ(VariantChangeType(unknown.get(), unknown.get(), 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(unknown->vt, VT_DISPATCH);
    // Converting in place releases one reference and takes another, so the count stays at 3.
    EXPECT_EQ(object.references(), 3u);
    ASSERT_EQ(VariantClear(copy.get()), S_OK);
    EXPECT_EQ(copy->vt, VT_EMPTY);
    // Clearing copy gives its reference back: 3 becomes 2.
    EXPECT_EQ(object.references(), 2u);
  }
  // held and unknown released their references when the block ended, so none remain.
  EXPECT_EQ(object.references(), 0u);
}

TEST(VariantTest, ObjectWithoutDispatchIsNotConvertedToIt) {
  vxtest::CountedObject object(false);
  UniqueVariant held;
  held->vt = VT_UNKNOWN;
  held->punkVal = &object;
  object.AddRef();
  UniqueVariant target;
  // The object is built without the dispatch interface. The failed conversion must leave target
  // VT_EMPTY and take no reference.
  EXPECT_EQ(VariantChangeType(target.get(), held.get(), 0, VT_DISPATCH), E_NOINTERFACE);
  EXPECT_EQ(target->vt, VT_EMPTY);
  // The count must be 0 after put(), so the reference held by held is released by it.
  held.put();
  EXPECT_EQ(object.references(), 0u);
}

TEST(VariantTest, UnsupportedTypesAreRefusedNotMisread) {
  // VT_I2 is refused by all three calls with DISP_E_BADVARTYPE: as a value to clear, as a source
  // to copy and as a target type.
  VARIANT odd = empty();
  odd.vt = VT_I2;
  EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
  UniqueVariant target;
  EXPECT_EQ(VariantCopy(target.get(), &odd), DISP_E_BADVARTYPE);
  VARIANT source = i4(1);
  EXPECT_EQ(VariantChangeType(target.get(), &source, 0, VT_I2), DISP_E_BADVARTYPE);
}

struct NumericCase {
  const char* name;
  VARIANT source;
  VARTYPE target;
  HRESULT expected;
  // Compared as a LONG, so a UI4 result of 0xFFFFFFFF is expected as -1.
  LONG value;  // lVal/ulVal/boolVal bits of the result when it succeeds
};

TEST(VariantTest, ChangeTypeBetweenNumbersAndBooleans) {
  // VARIANT_TRUE is -1, so converting it to UI4 overflows. 0x80000000 is one above the largest
  // LONG, so converting it to I4 overflows too.
  const NumericCase cases[] = {
      {"I4 to UI4", i4(7), VT_UI4, S_OK, 7},
      {"negative I4 to UI4 overflows", i4(-1), VT_UI4, DISP_E_OVERFLOW, 0},
      {"large UI4 to I4 overflows", ui4(0x80000000u), VT_I4, DISP_E_OVERFLOW, 0},
      {"UI4 to UINT", ui4(0xFFFFFFFFu), VT_UINT, S_OK, -1},
      {"I4 to INT", i4(-5), VT_INT, S_OK, -5},
      {"non-zero to BOOL is VARIANT_TRUE", i4(2), VT_BOOL, S_OK, VARIANT_TRUE},
      {"zero to BOOL is VARIANT_FALSE", ui4(0), VT_BOOL, S_OK, VARIANT_FALSE},
      {"BOOL to BOOL is copied unchanged", boolean(1), VT_BOOL, S_OK, 1},
      {"VARIANT_TRUE to I4 is -1", boolean(VARIANT_TRUE), VT_I4, S_OK, -1},
      {"VARIANT_TRUE to UI4 overflows", boolean(VARIANT_TRUE), VT_UI4, DISP_E_OVERFLOW, 0},
      {"EMPTY to I4 is 0", empty(), VT_I4, S_OK, 0},
      {"EMPTY to BOOL is false", empty(), VT_BOOL, S_OK, VARIANT_FALSE},
      {"number to DISPATCH", i4(1), VT_DISPATCH, DISP_E_TYPEMISMATCH, 0},
      {"number to NULL", i4(1), VT_NULL, DISP_E_TYPEMISMATCH, 0},
  };
  for (const NumericCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The target is prefilled with UI4 12345, so a failure that wrote anything to it would show in
    // the checks below.
    VARIANT target = ui4(12345);
    EXPECT_EQ(VariantChangeType(&target, &c.source, 0, c.target), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(target.vt, c.target);
      EXPECT_EQ(c.target == VT_BOOL ? target.boolVal : target.lVal, c.value);
    } else {
      EXPECT_EQ(target.vt, VT_UI4);  // unchanged on failure
      EXPECT_EQ(target.ulVal, 12345u);
    }
  }
}

// Doubles round half to even into integers; 64-bit integers keep every bit.
TEST(VariantTest, ChangeTypeWithDoublesAndSixtyFourBitIntegers) {
  struct Case {
    const char* name;
    VARIANT source;
    VARTYPE target;
    HRESULT expected;
    LONGLONG integer;  // the result as an integer (lVal for 32-bit targets)
    double real;       // the result of a VT_R8 target
  };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Halves round to even: 1.5 and 2.5 both give 2, and -2.5 gives -2. 2.6 rounds to 3. -0.7 rounds
  // to -1, which UI4 cannot hold, so it overflows. NaN is reported as an overflow.
  const Case cases[] = {
      {"1.5 to I4 is 2", r8(1.5), VT_I4, S_OK, 2, 0},
      {"2.5 to I4 is 2", r8(2.5), VT_I4, S_OK, 2, 0},
      {"-2.5 to I4 is -2", r8(-2.5), VT_I4, S_OK, -2, 0},
      {"2.6 to UI4 is 3", r8(2.6), VT_UI4, S_OK, 3, 0},
      {"-0.7 to UI4 overflows", r8(-0.7), VT_UI4, DISP_E_OVERFLOW, 0, 0},
      {"1e20 to I8 overflows", r8(1e20), VT_I8, DISP_E_OVERFLOW, 0, 0},
      {"NaN to I4 overflows", r8(kNaN), VT_I4, DISP_E_OVERFLOW, 0, 0},
      {"0.0 to BOOL is false", r8(0.0), VT_BOOL, S_OK, VARIANT_FALSE, 0},
      {"I4 to R8", i4(-7), VT_R8, S_OK, 0, -7.0},
      {"VARIANT_TRUE to R8 is -1", boolean(VARIANT_TRUE), VT_R8, S_OK, 0, -1.0},
      {"I8 beyond 32 bits to I8", i8(1LL << 40), VT_I8, S_OK, 1LL << 40, 0},
      {"I8 beyond 32 bits to UI4 overflows", i8(1LL << 40), VT_UI4, DISP_E_OVERFLOW, 0, 0},
      {"I8 to I4", i8(-3), VT_I4, S_OK, -3, 0},
      {"UI4 to I8", ui4(0xFFFFFFFFu), VT_I8, S_OK, 0xFFFFFFFFLL, 0},
      {"I8 to R8", i8(1LL << 40), VT_R8, S_OK, 0, 1099511627776.0},
      {"R8 to DISPATCH", r8(1), VT_DISPATCH, DISP_E_TYPEMISMATCH, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueVariant target;
    ASSERT_EQ(VariantChangeType(target.get(), &c.source, 0, c.target), c.expected);
    // Failed cases stop here, so each case uses a fresh target.
    if (c.expected != S_OK) continue;
    ASSERT_EQ(target->vt, c.target);
    // Reads the member that matches the target vt. I4 and UI4 results are both read through lVal,
    // so 2.6 to UI4 is checked as 3.
    switch (c.target) {
      case VT_R8:
        EXPECT_EQ(target->dblVal, c.real);
        break;
      case VT_I8:
        EXPECT_EQ(target->llVal, c.integer);
        break;
      case VT_BOOL:
        EXPECT_EQ(target->boolVal, c.integer);
        break;
      default:
        EXPECT_EQ(target->lVal, c.integer);
    }
  }
}

TEST(VariantTest, DoublesAndSixtyFourBitIntegersToAndFromText) {
  const std::pair<VARIANT, const wchar_t*> toText[] = {
      {r8(1.5), L"1.5"}, {r8(0.1), L"0.1"}, {r8(-2), L"-2"}, {i8(-(1LL << 40)), L"-1099511627776"}};
  for (const auto& [source, expected] : toText) {
    UniqueVariant target;
    ASSERT_EQ(VariantChangeType(target.get(), &source, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::wstring(target->bstrVal, SysStringLen(target->bstrVal)), expected);
  }
  struct Case {
    const wchar_t* text;
    VARTYPE target;
    HRESULT expected;
  };
  // Whitespace around a number is accepted. 1e999 is beyond the double range. 9223372036854775807
  // is the largest LONGLONG, so one more overflows. A digit outside ASCII is refused as a type
  // mismatch.
  const Case fromText[] = {
      {L" 2.25 ", VT_R8, S_OK},          {L"+1e3", VT_R8, S_OK},
      {L"1.5x", VT_R8, DISP_E_TYPEMISMATCH}, {L"1e999", VT_R8, DISP_E_OVERFLOW},
      {L"9223372036854775807", VT_I8, S_OK}, {L"9223372036854775808", VT_I8, DISP_E_OVERFLOW},
      {L"\u0661", VT_I8, DISP_E_TYPEMISMATCH},
  };
  for (const Case& c : fromText) {
    // Only the length of the text and the target vt go into the trace message, not the wide text
    // itself.
    SCOPED_TRACE(testing::Message() << "text of " << std::wstring(c.text).size() << " chars to " << c.target);
    Text source(c.text);
    UniqueVariant target;
    EXPECT_EQ(VariantChangeType(target.get(), source.v.get(), 0, c.target), c.expected);
  }
  Text real(L"2.25");
  UniqueVariant parsed;
  ASSERT_EQ(VariantChangeType(parsed.get(), real.v.get(), 0, VT_R8), S_OK);
  EXPECT_EQ(parsed->dblVal, 2.25);
  // The minimum LONGLONG must parse even though its magnitude is one above the largest positive
  // value. parsed is reused, so its R8 value is replaced.
  Text large(L"-9223372036854775808");
  ASSERT_EQ(VariantChangeType(parsed.get(), large.v.get(), 0, VT_I8), S_OK);
  EXPECT_EQ(parsed->llVal, std::numeric_limits<LONGLONG>::min());
}

struct TextCase {
  const wchar_t* text;
  VARTYPE target;
  HRESULT expected;
  LONG value;
};

TEST(VariantTest, ChangeTypeFromText) {
  // "4294967295" to UI4 is read back through lVal as -1. "TRUE" and "false" are matched without
  // regard to case. A number such as "3" converts to true, but "yes" is refused.
  const TextCase cases[] = {
      {L"42", VT_I4, S_OK, 42},
      {L"  -42 ", VT_I4, S_OK, -42},
      {L"+7", VT_UI4, S_OK, 7},
      {L"4294967295", VT_UI4, S_OK, -1},
      {L"4294967296", VT_UI4, DISP_E_OVERFLOW, 0},
      {L"99999999999999999999999", VT_I4, DISP_E_OVERFLOW, 0},
      {L"-1", VT_UINT, DISP_E_OVERFLOW, 0},
      {L"", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {L"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {L"-", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {L"TRUE", VT_BOOL, S_OK, VARIANT_TRUE},
      {L"false", VT_BOOL, S_OK, VARIANT_FALSE},
      {L"3", VT_BOOL, S_OK, VARIANT_TRUE},
      {L"yes", VT_BOOL, DISP_E_TYPEMISMATCH, 0},
      {L"1", VT_UNKNOWN, DISP_E_TYPEMISMATCH, 0},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "text of " << std::wstring(c.text).size() << " chars to " << c.target);
    Text source(c.text);
    UniqueVariant target;
    EXPECT_EQ(VariantChangeType(target.get(), source.v.get(), 0, c.target), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(c.target == VT_BOOL ? target->boolVal : target->lVal, c.value);
    }
  }
}

TEST(VariantTest, ChangeTypeToText) {
  struct Case {
    VARIANT source;
    USHORT flags;
    const wchar_t* expected;
  };
  // A boolean converts to "-1" or "0" unless VARIANT_ALPHABOOL is passed, which gives "True".
  // EMPTY gives a zero-length BSTR.
  const Case cases[] = {
      {i4(-12), 0, L"-12"},
      {ui4(4000000000u), 0, L"4000000000"},
      {boolean(VARIANT_TRUE), 0, L"-1"},
      {boolean(VARIANT_FALSE), 0, L"0"},
      {boolean(VARIANT_TRUE), VARIANT_ALPHABOOL, L"True"},
      {empty(), 0, L""},
  };
  for (const Case& c : cases) {
    UniqueVariant target;
    ASSERT_EQ(VariantChangeType(target.get(), &c.source, c.flags, VT_BSTR), S_OK);
    ASSERT_EQ(target->vt, VT_BSTR);
    EXPECT_EQ(std::wstring(target->bstrVal, SysStringLen(target->bstrVal)), c.expected);
  }
}

TEST(VariantTest, ChangeTypeInPlaceFreesTheOldText) {
  Text value(L"17");
  // Source and target are the same VARIANT, so the conversion must read the text before replacing
  // it with the I4 value.
  ASSERT_EQ(VariantChangeType(value.v.get(), value.v.get(), 0, VT_I4), S_OK);
  EXPECT_EQ(value.v->vt, VT_I4);
  EXPECT_EQ(value.v->lVal, 17);
}

}  // namespace
