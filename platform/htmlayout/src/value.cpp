// The VALUE record: a tagged union whose strings are owned by the value.
#include <cstring>
#include <string>

#include "htmlayout_value.h"

namespace {

// A string value keeps a heap-allocated std::wstring whose address sits in d; this is meaningful
// only when t is T_STRING.
std::wstring* str(const VALUE* v) { return reinterpret_cast<std::wstring*>(static_cast<std::uintptr_t>(v->d)); }

}  // namespace

extern "C" {

UINT ValueInit(VALUE* pval) {
  if (!pval) return HV_BAD_PARAMETER;
  pval->t = T_UNDEFINED;
  pval->u = 0;
  pval->d = 0;
  return HV_OK;
}

UINT ValueClear(VALUE* pval) {
  if (!pval) return HV_BAD_PARAMETER;
  // A string value owns its text, so clearing frees it before the fields are reset to T_UNDEFINED
  // and zero.
  if (pval->t == T_STRING) delete str(pval);
  return ValueInit(pval);
}

UINT ValueCopy(VALUE* pdst, const VALUE* psrc) {
  if (!pdst || !psrc) return HV_BAD_PARAMETER;
  // Without this early return, copying a value onto itself would clear, and so free, the string it
  // is about to copy.
  if (pdst == psrc) return HV_OK;
  // The source's string is duplicated into tmp before pdst's old contents are freed; u is not
  // carried over and becomes 0.
  VALUE tmp{psrc->t, 0, psrc->d};
  if (psrc->t == T_STRING) tmp.d = reinterpret_cast<std::uintptr_t>(new std::wstring(*str(psrc)));
  ValueClear(pdst);
  *pdst = tmp;
  return HV_OK;
}

UINT ValueType(const VALUE* pval, UINT* pType) {
  if (!pval || !pType) return HV_BAD_PARAMETER;
  *pType = pval->t;
  return HV_OK;
}

UINT ValueStringData(const VALUE* pval, LPCWSTR* pChars, UINT* pNumChars) {
  if (!pval || !pChars) return HV_BAD_PARAMETER;
  if (pval->t != T_STRING) return HV_INCOMPATIBLE_TYPE;
  *pChars = str(pval)->c_str();
  if (pNumChars) *pNumChars = static_cast<UINT>(str(pval)->size());
  return HV_OK;
}

UINT ValueStringDataSet(VALUE* pval, LPCWSTR chars, UINT numChars) {
  if (!pval) return HV_BAD_PARAMETER;
  // The new string is built before pval is cleared, so chars may point into pval's own string.
  // Null chars gives an empty string, whatever numChars says.
  auto* s = new std::wstring(chars ? std::wstring(chars, numChars) : std::wstring());
  ValueClear(pval);
  pval->t = T_STRING;
  pval->d = reinterpret_cast<std::uintptr_t>(s);
  return HV_OK;
}

UINT ValueIntData(const VALUE* pval, INT* pData) {
  if (!pval || !pData) return HV_BAD_PARAMETER;
  if (pval->t != T_INT && pval->t != T_BOOL) return HV_INCOMPATIBLE_TYPE;
  *pData = static_cast<INT>(static_cast<std::int64_t>(pval->d));
  return HV_OK;
}

UINT ValueIntDataSet(VALUE* pval, INT data, UINT type) {
  if (!pval || (type != T_INT && type != T_BOOL)) return HV_BAD_PARAMETER;
  ValueClear(pval);
  pval->t = type;
  // A bool is stored as 0 or 1: data 7 with T_BOOL stores 1.
  pval->d = static_cast<ULONGLONG>(static_cast<std::int64_t>(type == T_BOOL ? (data != 0) : data));
  return HV_OK;
}

UINT ValueFloatData(const VALUE* pval, double* pData) {
  if (!pval || !pData) return HV_BAD_PARAMETER;
  // An int also reads as a float: -3 gives -3.0.
  if (pval->t == T_INT) {
    *pData = static_cast<INT>(static_cast<std::int64_t>(pval->d));
    return HV_OK;
  }
  if (pval->t != T_FLOAT) return HV_INCOMPATIBLE_TYPE;
  // A float's bits are copied as they are into d, as ValueFloatDataSet stored them.
  std::memcpy(pData, &pval->d, sizeof(double));
  return HV_OK;
}

UINT ValueFloatDataSet(VALUE* pval, double data) {
  if (!pval) return HV_BAD_PARAMETER;
  ValueClear(pval);
  pval->t = T_FLOAT;
  std::memcpy(&pval->d, &data, sizeof(double));
  return HV_OK;
}
}
