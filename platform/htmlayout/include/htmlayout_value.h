// The engine's typed value record (VALUE) and its C++ holder json::value.
//
// A VALUE is undefined, null, a bool, an int, a float or a wide string. It owns its string: ValueClear (or the
// json::value destructor) frees it, ValueCopy duplicates it. Controls report their values in it
// (HTMLayoutControlGetValue) and take them from it (HTMLayoutControlSetValue); behaviour events and scripting
// calls carry it. A VALUE must be initialised (ValueInit) before the first use.
#pragma once

#include <cwchar>
#include <string>

#include "htmlayout_wintypes.h"

struct VALUE {
  UINT t;  // VALUE_TYPE
  UINT u;  // unused, kept zero
  ULONGLONG d;
};

enum VALUE_TYPE { T_UNDEFINED = 0, T_NULL = 1, T_BOOL = 2, T_INT = 3, T_FLOAT = 4, T_STRING = 5 };

enum VALUE_RESULT { HV_OK_TRUE = -1, HV_OK = 0, HV_BAD_PARAMETER = 1, HV_INCOMPATIBLE_TYPE = 2 };

extern "C" {
UINT ValueInit(VALUE* pval);
UINT ValueClear(VALUE* pval);
UINT ValueCopy(VALUE* pdst, const VALUE* psrc);
UINT ValueType(const VALUE* pval, UINT* pType);
// The string stays owned by the value: valid until the value changes or is cleared.
UINT ValueStringData(const VALUE* pval, LPCWSTR* pChars, UINT* pNumChars);
UINT ValueStringDataSet(VALUE* pval, LPCWSTR chars, UINT numChars);
UINT ValueIntData(const VALUE* pval, INT* pData);
UINT ValueIntDataSet(VALUE* pval, INT data, UINT type);  // type T_INT or T_BOOL
UINT ValueFloatData(const VALUE* pval, double* pData);
UINT ValueFloatDataSet(VALUE* pval, double data);
}

namespace json {

// Owning C++ holder with the layout of a VALUE, so arrays of it can be passed where VALUE* is expected.
class value : public VALUE {
 public:
  value() { ValueInit(this); }
  value(const value& other) {
    ValueInit(this);
    ValueCopy(this, &other);
  }
  value& operator=(const value& other) {
    if (this != &other) ValueCopy(this, &other);
    return *this;
  }
  ~value() { ValueClear(this); }
  explicit value(bool b) {
    ValueInit(this);
    ValueIntDataSet(this, b ? 1 : 0, T_BOOL);
  }
  value(int i) {
    ValueInit(this);
    ValueIntDataSet(this, i, T_INT);
  }
  value(double f) {
    ValueInit(this);
    ValueFloatDataSet(this, f);
  }
  value(const wchar_t* s) {
    ValueInit(this);
    if (s) ValueStringDataSet(this, s, static_cast<UINT>(std::wcslen(s)));
  }
  value(const std::wstring& s) {
    ValueInit(this);
    ValueStringDataSet(this, s.c_str(), static_cast<UINT>(s.size()));
  }

  bool is_undefined() const { return t == T_UNDEFINED; }
  bool is_null() const { return t == T_NULL; }
  bool is_bool() const { return t == T_BOOL; }
  bool is_int() const { return t == T_INT; }
  bool is_float() const { return t == T_FLOAT; }
  bool is_string() const { return t == T_STRING; }

  int get(int default_value) const {
    INT r = 0;
    return ValueIntData(this, &r) == HV_OK ? r : default_value;
  }
  bool get(bool default_value) const {
    INT r = 0;
    return ValueIntData(this, &r) == HV_OK ? r != 0 : default_value;
  }
  double get(double default_value) const {
    double r = 0;
    return ValueFloatData(this, &r) == HV_OK ? r : default_value;
  }
  // Strings as they are; numbers and bools in their usual text; undefined and null as "".
  std::wstring to_string() const;
  std::wstring get(const wchar_t* default_value) const { return is_string() ? to_string() : default_value; }

  void clear() { ValueClear(this); }
};

inline std::wstring value::to_string() const {
  switch (t) {
    case T_STRING: {
      LPCWSTR chars = nullptr;
      UINT n = 0;
      ValueStringData(this, &chars, &n);
      return std::wstring(chars ? chars : L"", n);
    }
    case T_BOOL:
      return get(false) ? L"true" : L"false";
    case T_INT:
      return std::to_wstring(get(0));
    case T_FLOAT:
      return std::to_wstring(get(0.0));
    default:
      return std::wstring();
  }
}

}  // namespace json
