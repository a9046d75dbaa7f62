#include "host/com.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "host/utf.h"

namespace host {

namespace {

struct ThreadCom {
  int count = 0;
  uint32_t model = 0;
};

thread_local ThreadCom t_com;
std::atomic<int> g_unbalanced{0};
std::atomic<int64_t> g_liveObjects{0};
std::atomic<int64_t> g_liveStrings{0};
std::atomic<int64_t> g_liveArrays{0};
std::atomic<bool> g_securitySet{false};

struct GuidLess {
  bool operator()(const Guid& a, const Guid& b) const {
    return std::memcmp(&a, &b, sizeof(Guid)) < 0;
  }
};

std::mutex g_classMutex;
std::map<Guid, ComFactory, GuidLess>& classTable() {
  static std::map<Guid, ComFactory, GuidLess> table;
  return table;
}

// IUnknown's id, which every object answers.
constexpr Guid kIidUnknown = {0x00000000, 0x0000, 0x0000,
                              {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

}  // namespace

bool Guid::operator==(const Guid& o) const {
  return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 &&
         std::memcmp(data4, o.data4, sizeof data4) == 0;
}

HRESULT coInitializeEx(void*, uint32_t model) {
  ThreadCom& t = t_com;
  if (t.count == 0) {
    t.count = 1;
    t.model = model;
    return kS_OK;
  }
  if (t.model != model) return kRPC_E_CHANGED_MODE;
  ++t.count;
  return kS_FALSE;
}

HRESULT coInitialize(void* reserved) { return coInitializeEx(reserved, kCoInitApartmentThreaded); }

void coUninitialize() {
  ThreadCom& t = t_com;
  if (t.count == 0) {
    g_unbalanced.fetch_add(1);
    return;
  }
  --t.count;
}

HRESULT coInitializeSecurity() {
  if (t_com.count == 0) return kCO_E_NOTINITIALIZED;
  bool expected = false;
  return g_securitySet.compare_exchange_strong(expected, true) ? kS_OK : kRPC_E_TOO_LATE;
}

int comInitCount() { return t_com.count; }
uint32_t comThreadModel() { return t_com.model; }
int comUnbalancedUninits() { return g_unbalanced.load(); }

ComObject::ComObject() { g_liveObjects.fetch_add(1); }
ComObject::~ComObject() { g_liveObjects.fetch_sub(1); }

uint32_t ComObject::addRef() { return refs_.fetch_add(1) + 1; }

uint32_t ComObject::release() {
  const uint32_t left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT ComObject::queryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return kE_POINTER;
  *out = interfaceFor(iid);
  if (*out == nullptr) return kE_NOINTERFACE;
  addRef();
  return kS_OK;
}

void* ComObject::interfaceFor(const Guid& iid) { return iid == kIidUnknown ? this : nullptr; }

int64_t comLiveObjects() { return g_liveObjects.load(); }

void registerComClass(const Guid& clsid, ComFactory factory) {
  std::lock_guard<std::mutex> lock(g_classMutex);
  classTable()[clsid] = std::move(factory);
}

void unregisterComClass(const Guid& clsid) {
  std::lock_guard<std::mutex> lock(g_classMutex);
  classTable().erase(clsid);
}

HRESULT coCreateInstance(const Guid& clsid, void* outer, uint32_t, const Guid& iid, void** out) {
  if (out == nullptr) return kE_POINTER;
  *out = nullptr;
  if (t_com.count == 0) return kCO_E_NOTINITIALIZED;
  if (outer != nullptr) return kCLASS_E_NOAGGREGATION;
  ComFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_classMutex);
    auto it = classTable().find(clsid);
    if (it == classTable().end()) return kREGDB_E_CLASSNOTREG;
    factory = it->second;
  }
  ComObject* object = factory ? factory() : nullptr;
  if (object == nullptr) return kE_OUTOFMEMORY;
  const HRESULT hr = object->queryInterface(iid, out);
  object->release();
  return hr;
}

// A BSTR's block: the byte length, then the characters and a zero.
BSTR sysAllocStringLen(const char16_t* text, uint32_t length) {
  if (length > (UINT32_MAX - 8) / 2) return nullptr;
  const size_t bytes = sizeof(uint32_t) + (size_t{length} + 1) * sizeof(char16_t);
  auto* block = static_cast<uint8_t*>(std::malloc(bytes));
  if (block == nullptr) return nullptr;
  const uint32_t byteLength = length * 2;
  std::memcpy(block, &byteLength, sizeof byteLength);
  auto* chars = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
  if (text != nullptr) {
    std::memcpy(chars, text, size_t{length} * sizeof(char16_t));
  } else {
    std::memset(chars, 0, size_t{length} * sizeof(char16_t));
  }
  chars[length] = 0;
  g_liveStrings.fetch_add(1);
  return chars;
}

BSTR sysAllocString(const char16_t* text) {
  if (text == nullptr) return nullptr;
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return sysAllocStringLen(text, n);
}

void sysFreeString(BSTR text) {
  if (text == nullptr) return;
  g_liveStrings.fetch_sub(1);
  std::free(reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t));
}

uint32_t sysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t byteLength = 0;
  std::memcpy(&byteLength, reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t), sizeof byteLength);
  return byteLength / 2;
}

int64_t comLiveStrings() { return g_liveStrings.load(); }

void variantInit(Variant* v) {
  v->vt = kVtEmpty;
  v->llVal = 0;
}

HRESULT variantClear(Variant* v) {
  if (v == nullptr) return kE_INVALIDARG;
  if (v->vt == kVtBstr) {
    sysFreeString(v->bstrVal);
  } else if ((v->vt & kVtArray) != 0) {
    safeArrayDestroy(v->parray);
  } else if (v->vt == kVtUnknown && v->punkVal != nullptr) {
    v->punkVal->release();
  }
  variantInit(v);
  return kS_OK;
}

struct SafeArray {
  VarType vt;
  std::vector<SafeArrayBound> bounds;
  std::vector<Variant> elements;  // the first dimension varies fastest
};

namespace {

bool flatIndex(const SafeArray* a, const int32_t* indices, size_t* at) {
  size_t index = 0, stride = 1;
  for (size_t d = 0; d < a->bounds.size(); ++d) {
    const int64_t rel = int64_t{indices[d]} - a->bounds[d].lowerBound;
    if (rel < 0 || rel >= int64_t{a->bounds[d].elements}) return false;
    index += static_cast<size_t>(rel) * stride;
    stride *= a->bounds[d].elements;
  }
  *at = index;
  return true;
}

}  // namespace

HRESULT variantCopy(Variant* dest, const Variant* src) {
  if (dest == nullptr || src == nullptr) return kE_INVALIDARG;
  if (dest == src) return kS_OK;
  variantClear(dest);
  if (src->vt == kVtBstr) {
    dest->bstrVal = src->bstrVal == nullptr
                        ? nullptr
                        : sysAllocStringLen(src->bstrVal, sysStringLen(src->bstrVal));
    if (src->bstrVal != nullptr && dest->bstrVal == nullptr) return kE_OUTOFMEMORY;
  } else if ((src->vt & kVtArray) != 0) {
    const SafeArray* from = src->parray;
    SafeArray* copy = nullptr;
    if (from != nullptr) {
      copy = safeArrayCreate(from->vt, static_cast<uint32_t>(from->bounds.size()), from->bounds.data());
      if (copy == nullptr) return kE_OUTOFMEMORY;
      for (size_t i = 0; i < from->elements.size(); ++i) {
        variantCopy(&copy->elements[i], &from->elements[i]);
      }
    }
    dest->parray = copy;
  } else if (src->vt == kVtUnknown) {
    dest->punkVal = src->punkVal;
    if (dest->punkVal != nullptr) dest->punkVal->addRef();
  } else {
    dest->llVal = src->llVal;
  }
  dest->vt = src->vt;
  return kS_OK;
}

SafeArray* safeArrayCreate(VarType vt, uint32_t dims, const SafeArrayBound* bounds) {
  if (dims == 0 || bounds == nullptr) return nullptr;
  if (vt != kVtBstr && vt != kVtVariant && vt != kVtI4 && vt != kVtUi4) return nullptr;
  size_t total = 1;
  for (uint32_t d = 0; d < dims; ++d) {
    if (bounds[d].elements != 0 && total > (size_t{1} << 32) / bounds[d].elements) return nullptr;
    total *= bounds[d].elements;
  }
  auto* a = new (std::nothrow) SafeArray;
  if (a == nullptr) return nullptr;
  a->vt = vt;
  a->bounds.assign(bounds, bounds + dims);
  a->elements.resize(total);
  for (Variant& e : a->elements) {
    if (vt != kVtVariant) e.vt = vt;  // typed elements start as their type's zero
  }
  g_liveArrays.fetch_add(1);
  return a;
}

HRESULT safeArrayDestroy(SafeArray* array) {
  if (array == nullptr) return kS_OK;
  for (Variant& e : array->elements) variantClear(&e);
  delete array;
  g_liveArrays.fetch_sub(1);
  return kS_OK;
}

uint32_t safeArrayGetDim(const SafeArray* array) {
  return array == nullptr ? 0 : static_cast<uint32_t>(array->bounds.size());
}

VarType safeArrayGetVartype(const SafeArray* array) {
  return array == nullptr ? kVtEmpty : array->vt;
}

HRESULT safeArrayGetLBound(const SafeArray* array, uint32_t dim, int32_t* bound) {
  if (array == nullptr || bound == nullptr) return kE_INVALIDARG;
  if (dim == 0 || dim > array->bounds.size()) return kDISP_E_BADINDEX;
  *bound = array->bounds[dim - 1].lowerBound;
  return kS_OK;
}

HRESULT safeArrayGetUBound(const SafeArray* array, uint32_t dim, int32_t* bound) {
  if (array == nullptr || bound == nullptr) return kE_INVALIDARG;
  if (dim == 0 || dim > array->bounds.size()) return kDISP_E_BADINDEX;
  const SafeArrayBound& b = array->bounds[dim - 1];
  *bound = static_cast<int32_t>(int64_t{b.lowerBound} + int64_t{b.elements} - 1);
  return kS_OK;
}

HRESULT safeArrayPutElement(SafeArray* array, const int32_t* indices, const void* value) {
  if (array == nullptr || indices == nullptr || value == nullptr) return kE_INVALIDARG;
  size_t at = 0;
  if (!flatIndex(array, indices, &at)) return kDISP_E_BADINDEX;
  Variant& e = array->elements[at];
  switch (array->vt) {
    case kVtBstr: {
      BSTR src = *static_cast<const BSTR*>(value);
      BSTR copy = src == nullptr ? nullptr : sysAllocStringLen(src, sysStringLen(src));
      if (src != nullptr && copy == nullptr) return kE_OUTOFMEMORY;
      sysFreeString(e.bstrVal);
      e.bstrVal = copy;
      return kS_OK;
    }
    case kVtVariant:
      return variantCopy(&e, static_cast<const Variant*>(value));
    default:
      std::memcpy(&e.lVal, value, sizeof e.lVal);
      return kS_OK;
  }
}

HRESULT safeArrayGetElement(const SafeArray* array, const int32_t* indices, void* value) {
  if (array == nullptr || indices == nullptr || value == nullptr) return kE_INVALIDARG;
  size_t at = 0;
  if (!flatIndex(array, indices, &at)) return kDISP_E_BADINDEX;
  const Variant& e = array->elements[at];
  switch (array->vt) {
    case kVtBstr: {
      BSTR copy = e.bstrVal == nullptr ? nullptr : sysAllocStringLen(e.bstrVal, sysStringLen(e.bstrVal));
      if (e.bstrVal != nullptr && copy == nullptr) return kE_OUTOFMEMORY;
      *static_cast<BSTR*>(value) = copy;
      return kS_OK;
    }
    case kVtVariant: {
      auto* out = static_cast<Variant*>(value);
      variantInit(out);
      return variantCopy(out, &e);
    }
    default:
      std::memcpy(value, &e.lVal, sizeof e.lVal);
      return kS_OK;
  }
}

int64_t comLiveArrays() { return g_liveArrays.load(); }

ComError::ComError(HRESULT hr, std::u16string description)
    : hr_(hr), description_(std::move(description)) {
  if (description_.empty()) {
    char text[48];
    std::snprintf(text, sizeof text, "Unknown error 0x%08X", static_cast<uint32_t>(hr));
    what_ = text;
  } else {
    what_ = toUtf8(description_);
  }
}

}  // namespace host
