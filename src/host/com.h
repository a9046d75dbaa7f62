// COM as the client uses it: the per-thread initialisation, objects with
// counted references, the creation of an object from its class id, and the
// value types BSTR, SAFEARRAY and VARIANT with their helpers. Linux has no
// COM; this stand-in keeps the rules the callers rely on:
//   - coInitializeEx counts per thread: the first call answers S_OK, a
//     later one with the same model S_FALSE, one with the other model
//     RPC_E_CHANGED_MODE (and is not counted); each S_OK or S_FALSE wants
//     one coUninitialize;
//   - coCreateInstance makes objects from a process-wide class table and
//     refuses threads without COM (CO_E_NOTINITIALIZED);
//   - every ComObject, BSTR and SAFEARRAY alive is counted, so that tests
//     see the balance.
// Results are HRESULTs by their numbers. The class table is thread-safe;
// an object is not (its reference count is).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace host {

using HRESULT = int32_t;

constexpr HRESULT hresultOf(uint32_t bits) { return static_cast<HRESULT>(bits); }
inline bool hrSucceeded(HRESULT hr) { return hr >= 0; }
inline bool hrFailed(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT kS_OK = 0;
inline constexpr HRESULT kS_FALSE = 1;
inline constexpr HRESULT kE_NOTIMPL = hresultOf(0x80004001);
inline constexpr HRESULT kE_NOINTERFACE = hresultOf(0x80004002);
inline constexpr HRESULT kE_POINTER = hresultOf(0x80004003);
inline constexpr HRESULT kE_FAIL = hresultOf(0x80004005);
inline constexpr HRESULT kE_UNEXPECTED = hresultOf(0x8000FFFF);
inline constexpr HRESULT kE_ACCESSDENIED = hresultOf(0x80070005);
inline constexpr HRESULT kE_OUTOFMEMORY = hresultOf(0x8007000E);
inline constexpr HRESULT kE_INVALIDARG = hresultOf(0x80070057);
inline constexpr HRESULT kRPC_E_CHANGED_MODE = hresultOf(0x80010106);
inline constexpr HRESULT kRPC_E_TOO_LATE = hresultOf(0x80010119);
inline constexpr HRESULT kRPC_E_NO_GOOD_SECURITY_PACKAGES = hresultOf(0x8001011A);
inline constexpr HRESULT kCO_E_NOTINITIALIZED = hresultOf(0x800401F0);
inline constexpr HRESULT kREGDB_E_CLASSNOTREG = hresultOf(0x80040154);
inline constexpr HRESULT kCLASS_E_NOAGGREGATION = hresultOf(0x80040110);
inline constexpr HRESULT kDISP_E_BADINDEX = hresultOf(0x8002000B);
inline constexpr HRESULT kDISP_E_TYPEMISMATCH = hresultOf(0x80020005);

// The models of coInitializeEx.
inline constexpr uint32_t kCoInitMultithreaded = 0x0;
inline constexpr uint32_t kCoInitApartmentThreaded = 0x2;

// A class or interface id, as COM numbers it.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  bool operator==(const Guid& o) const;
  bool operator!=(const Guid& o) const { return !(*this == o); }
  bool isNull() const { return *this == Guid{}; }
};

// The COM run time of the calling thread. coInitialize is coInitializeEx
// with the apartment model.
HRESULT coInitializeEx(void* reserved, uint32_t model);
HRESULT coInitialize(void* reserved);
// Ends one successful initialisation of the thread; a call without one is
// ignored (and counted as unbalanced, see comUnbalancedUninits).
void coUninitialize();
// Process-wide security set-up: S_OK the first time, RPC_E_TOO_LATE after;
// CO_E_NOTINITIALIZED on a thread without COM.
HRESULT coInitializeSecurity();

// What the calling thread holds: the count of successful initialisations
// not yet ended (0: no COM), and the model of the first.
int comInitCount();
uint32_t comThreadModel();
// Calls of coUninitialize without an initialisation, process-wide.
int comUnbalancedUninits();

// An object with a counted reference: made with one reference; release
// deletes it at zero. queryInterface answers the interfaces the class
// lists in interfaces() (addRef'd) and E_NOINTERFACE for others.
class ComObject {
 public:
  ComObject();
  virtual ~ComObject();
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  uint32_t addRef();
  uint32_t release();
  HRESULT queryInterface(const Guid& iid, void** out);
  uint32_t refCount() const { return refs_.load(); }

 protected:
  // The interface ids the object answers, with the pointer each gives
  // (this object seen as that interface).
  virtual void* interfaceFor(const Guid& iid);

 private:
  std::atomic<uint32_t> refs_{1};
};

// The objects alive in the process (made and not yet deleted).
int64_t comLiveObjects();

// The class table. A factory makes an object with one reference, or null
// (answered as E_OUTOFMEMORY). registerComClass replaces an entry of the
// same id; unregisterComClass removes it.
using ComFactory = std::function<ComObject*()>;
void registerComClass(const Guid& clsid, ComFactory factory);
void unregisterComClass(const Guid& clsid);

// Makes an object of the class and asks it for the interface. S_OK with
// *out set (one reference); CO_E_NOTINITIALIZED on a thread without COM,
// REGDB_E_CLASSNOTREG for an unknown class, CLASS_E_NOAGGREGATION when an
// outer object is given, E_NOINTERFACE when the object lacks the
// interface (the object is released). *out is null on failure.
HRESULT coCreateInstance(const Guid& clsid, void* outer, uint32_t context, const Guid& iid,
                         void** out);

// BSTR: UTF-16 text with its length in bytes kept in the 4 bytes before the
// first character and a zero after the last; null is the empty text.
using BSTR = char16_t*;
BSTR sysAllocString(const char16_t* text);
BSTR sysAllocStringLen(const char16_t* text, uint32_t length);
void sysFreeString(BSTR text);
uint32_t sysStringLen(BSTR text);
// The BSTRs alive in the process.
int64_t comLiveStrings();

// VARIANT: a tagged value. variantClear frees what the value owns (a BSTR,
// a SAFEARRAY, a reference) and leaves VT_EMPTY.
enum VarType : uint16_t {
  kVtEmpty = 0,
  kVtI4 = 3,
  kVtBstr = 8,
  kVtError = 10,
  kVtBool = 11,
  kVtVariant = 12,
  kVtUnknown = 13,
  kVtUi4 = 19,
  kVtArray = 0x2000,
};

struct SafeArray;

struct Variant {
  uint16_t vt = kVtEmpty;
  union {
    int64_t llVal;  // spans the union: zeroing it clears every member
    int32_t lVal;
    uint32_t ulVal;
    int16_t boolVal;  // -1 true, 0 false
    HRESULT scode;
    BSTR bstrVal;
    SafeArray* parray;
    ComObject* punkVal;
  };
  Variant() : llVal(0) {}
};

void variantInit(Variant* v);
HRESULT variantClear(Variant* v);
// A deep copy: a BSTR and a SAFEARRAY are copied, a reference added.
HRESULT variantCopy(Variant* dest, const Variant* src);

// SAFEARRAY: an array of one or more dimensions of BSTRs, VARIANTs or
// 32-bit integers, each dimension with its lower bound. Elements are
// addressed by one index per dimension, first dimension first; an index
// out of bounds answers DISP_E_BADINDEX. put copies the value in (a BSTR
// is copied), get copies it out (the caller frees the copy).
struct SafeArrayBound {
  uint32_t elements = 0;
  int32_t lowerBound = 0;
};

SafeArray* safeArrayCreate(VarType vt, uint32_t dims, const SafeArrayBound* bounds);
HRESULT safeArrayDestroy(SafeArray* array);
uint32_t safeArrayGetDim(const SafeArray* array);
VarType safeArrayGetVartype(const SafeArray* array);
// dim counts from 1, as COM does.
HRESULT safeArrayGetLBound(const SafeArray* array, uint32_t dim, int32_t* bound);
HRESULT safeArrayGetUBound(const SafeArray* array, uint32_t dim, int32_t* bound);
HRESULT safeArrayPutElement(SafeArray* array, const int32_t* indices, const void* value);
HRESULT safeArrayGetElement(const SafeArray* array, const int32_t* indices, void* value);
int64_t comLiveArrays();

// A COM failure carried as an exception (what the COM support classes
// throw): its HRESULT and a description.
class ComError : public std::exception {
 public:
  explicit ComError(HRESULT hr, std::u16string description = {});
  HRESULT error() const { return hr_; }
  const std::u16string& description() const { return description_; }
  // "Unknown error 0x%08X" or the description, in UTF-8.
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  HRESULT hr_;
  std::u16string description_;
  std::string what_;
};

// Throws ComError for a failed result.
inline void throwIfFailed(HRESULT hr) {
  if (hrFailed(hr)) throw ComError(hr);
}

}  // namespace host
