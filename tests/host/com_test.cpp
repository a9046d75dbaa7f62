/*
 * Exercises the host's COM layer: per-thread initialisation, object creation from a class table,
 * security setup, counted strings, arrays, variants and error exceptions. Creation and security
 * setup need an initialised thread, so their tests try the call both before and after
 * initialising. Live counts of objects, strings and arrays are read first and compared as
 * differences, so a leak shows whatever ran earlier in the process.
 */
#include "host/com.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace host;

// Ends every initialisation the test left on its thread.
struct ComThreadGuard {
  // A failed ASSERT returns from the test early, but this destructor still runs, so the next test
  // on the thread starts from a count of zero.
  ~ComThreadGuard() {
    while (comInitCount() > 0) coUninitialize();
  }
};

TEST(ComInit, CountsPerThreadAndRefusesTheOtherModel) {
  ComThreadGuard guard;
  struct Step {
    const char* what;
    uint32_t model;
    HRESULT want;
    int countAfter;
  };
  const Step steps[] = {
      {"first", kCoInitMultithreaded, kS_OK, 1},
      {"again, same model", kCoInitMultithreaded, kS_FALSE, 2},
      {"other model", kCoInitApartmentThreaded, kRPC_E_CHANGED_MODE, 2},
      {"same model once more", kCoInitMultithreaded, kS_FALSE, 3},
  };
  // The steps build on each other, so their order matters. The refused call leaves the count at 2,
  // which means it must not be paired with an uninitialise.
  for (const Step& s : steps) {
    EXPECT_EQ(s.want, coInitializeEx(nullptr, s.model)) << s.what;
    EXPECT_EQ(s.countAfter, comInitCount()) << s.what;
  }
  EXPECT_EQ(kCoInitMultithreaded, comThreadModel());

  // Another thread has its own count, and its own choice of model.
  std::thread([] {
    EXPECT_EQ(0, comInitCount());
    EXPECT_EQ(kS_OK, coInitialize(nullptr));
    EXPECT_EQ(kCoInitApartmentThreaded, comThreadModel());
    coUninitialize();
    EXPECT_EQ(0, comInitCount());
  }).join();

  // Three of the four calls above succeeded, so three uninitialisations take the count through 2
  // and 1 to 0.
  for (int left = 2; left >= 0; --left) {
    coUninitialize();
    EXPECT_EQ(left, comInitCount());
  }
  // One too many is ignored, and counted.
  const int before = comUnbalancedUninits();
  coUninitialize();
  EXPECT_EQ(0, comInitCount());
  EXPECT_EQ(before + 1, comUnbalancedUninits());
  // After the last uninitialisation the thread may choose again.
  EXPECT_EQ(kS_OK, coInitializeEx(nullptr, kCoInitApartmentThreaded));
  coUninitialize();
}

// The three ids differ only in their last byte (8, 9, 10), so a comparison that stopped short of
// the end would confuse the class with its interfaces.
constexpr Guid kClsidThing = {0x1234, 0x5678, 0x9abc, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr Guid kIidThing = {0x1234, 0x5678, 0x9abc, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr Guid kIidOther = {0x1234, 0x5678, 0x9abc, {1, 2, 3, 4, 5, 6, 7, 10}};

class Thing : public ComObject {
 public:
  int answer() const { return 42; }

 protected:
  // The pointer leaves here as a void* made from a Thing*, which is why the tests may cast the
  // result straight back to Thing*. Other ids are left to the base class.
  void* interfaceFor(const Guid& iid) override {
    return iid == kIidThing ? this : ComObject::interfaceFor(iid);
  }
};

TEST(ComCreate, MakesObjectsFromTheClassTableOnInitialisedThreadsOnly) {
  ComThreadGuard guard;
  registerComClass(kClsidThing, [] { return new Thing; });
  const int64_t live = comLiveObjects();
  // Starts as a non-null dummy, so the null check after a refused call proves that the call
  // cleared it.
  void* out = reinterpret_cast<void*>(1);

  // The class is already registered, so the missing initialisation is what gets this call refused.
  EXPECT_EQ(kCO_E_NOTINITIALIZED, coCreateInstance(kClsidThing, nullptr, 1, kIidThing, &out));
  EXPECT_EQ(nullptr, out);
  ASSERT_EQ(kS_OK, coInitializeEx(nullptr, kCoInitMultithreaded));

  struct Case {
    const char* what;
    Guid clsid;
    Guid iid;
    void* outer;
    HRESULT want;
  };
  int outerObject = 0;
  // Each case gets one argument wrong and keeps the others valid, so the expected code can be tied
  // to that argument.
  const Case cases[] = {
      {"unknown class", kIidOther, kIidThing, nullptr, kREGDB_E_CLASSNOTREG},
      {"aggregation", kClsidThing, kIidThing, &outerObject, kCLASS_E_NOAGGREGATION},
      {"interface the class lacks", kClsidThing, kIidOther, nullptr, kE_NOINTERFACE},
  };
  for (const Case& c : cases) {
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.want, coCreateInstance(c.clsid, c.outer, 1, c.iid, &out)) << c.what;
    EXPECT_EQ(nullptr, out) << c.what;
    EXPECT_EQ(live, comLiveObjects()) << c.what << ": a refused object is freed";
  }

  ASSERT_EQ(kS_OK, coCreateInstance(kClsidThing, nullptr, 1, kIidThing, &out));
  auto* thing = static_cast<Thing*>(out);
  EXPECT_EQ(42, thing->answer());
  EXPECT_EQ(1u, thing->refCount());
  EXPECT_EQ(live + 1, comLiveObjects());
  void* again = nullptr;
  // A successful query adds a reference, taking the count from 1 to 2. Both pointers then have to
  // be released, and the second release destroys the object, so neither may be used afterwards.
  ASSERT_EQ(kS_OK, thing->queryInterface(kIidThing, &again));
  EXPECT_EQ(2u, thing->refCount());
  EXPECT_EQ(1u, static_cast<Thing*>(again)->release());
  EXPECT_EQ(0u, thing->release());
  EXPECT_EQ(live, comLiveObjects());

  unregisterComClass(kClsidThing);
  EXPECT_EQ(kREGDB_E_CLASSNOTREG, coCreateInstance(kClsidThing, nullptr, 1, kIidThing, &out));
}

TEST(ComSecurity, SetOncePerProcessOnAnInitialisedThread) {
  ComThreadGuard guard;
  EXPECT_EQ(kCO_E_NOTINITIALIZED, coInitializeSecurity());
  ASSERT_TRUE(hrSucceeded(coInitialize(nullptr)));
  const HRESULT first = coInitializeSecurity();
  // The setting belongs to the process and cannot be undone here, so an earlier call in the same
  // process may already have made it. Either way, the next call comes too late.
  EXPECT_TRUE(first == kS_OK || first == kRPC_E_TOO_LATE);
  EXPECT_EQ(kRPC_E_TOO_LATE, coInitializeSecurity());
}

TEST(ComStrings, KeepTheirLengthAndAreCounted) {
  const int64_t live = comLiveStrings();
  BSTR a = sysAllocString(u"C:\\qelm.sys");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(11u, sysStringLen(a));
  EXPECT_EQ(u'\0', a[11]);
  // The zero in the middle shows that the length is stored with the string: scanning for a
  // terminator would give 1, not 3.
  const char16_t withZero[] = {u'a', 0, u'b'};
  BSTR b = sysAllocStringLen(withZero, 3);
  EXPECT_EQ(3u, sysStringLen(b));
  EXPECT_EQ(u'b', b[2]);
  EXPECT_EQ(nullptr, sysAllocString(nullptr));
  EXPECT_EQ(0u, sysStringLen(nullptr));
  EXPECT_EQ(live + 2, comLiveStrings());
  sysFreeString(a);
  sysFreeString(b);
  sysFreeString(nullptr);
  EXPECT_EQ(live, comLiveStrings());
}

TEST(ComArrays, TwoDimensionsOfStringsWithBoundsChecked) {
  const int64_t strings = comLiveStrings();
  const int64_t arrays = comLiveArrays();
  // Two rows of three, as a hardware restore hands targets and sources.
  const SafeArrayBound bounds[] = {{2, 0}, {3, 1}};
  // Each bound is an element count and a lower index, so rows run from 0 to 1 and columns from 1
  // to 3.
  SafeArray* a = safeArrayCreate(kVtBstr, 2, bounds);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(2u, safeArrayGetDim(a));
  int32_t lo = -1, hi = -1;
  // Dimensions are numbered from 1, so 2 means the columns, whose upper bound is 1 + 3 - 1 = 3.
  // Asking for dimension 3 is therefore refused.
  EXPECT_EQ(kS_OK, safeArrayGetLBound(a, 2, &lo));
  EXPECT_EQ(kS_OK, safeArrayGetUBound(a, 2, &hi));
  EXPECT_EQ(1, lo);
  EXPECT_EQ(3, hi);
  EXPECT_EQ(kDISP_E_BADINDEX, safeArrayGetUBound(a, 3, &hi));

  // The same string goes into all six cells and is freed by the test before the array is, so each
  // put has to store a copy of its own.
  BSTR text = sysAllocString(u"\\\\?\\Volume{1}\\");
  for (int32_t row = 0; row < 2; ++row) {
    for (int32_t col = 1; col <= 3; ++col) {
      const int32_t at[] = {row, col};
      EXPECT_EQ(kS_OK, safeArrayPutElement(a, at, &text));
    }
  }
  // One step past each end of each dimension: row 2, column 0, column 4 and row -1.
  const int32_t outside[][2] = {{2, 1}, {0, 0}, {0, 4}, {-1, 2}};
  for (const auto& at : outside) {
    EXPECT_EQ(kDISP_E_BADINDEX, safeArrayPutElement(a, at, &text)) << at[0] << "," << at[1];
  }
  const int32_t at[] = {1, 3};
  BSTR copy = nullptr;
  EXPECT_EQ(kS_OK, safeArrayGetElement(a, at, &copy));
  EXPECT_EQ(std::u16string(text), std::u16string(copy));
  // Reading an element also yields a separate copy, which the caller must free.
  EXPECT_NE(text, copy);
  sysFreeString(copy);
  sysFreeString(text);

  // A VARIANT holding the array owns it: clearing frees the array and its
  // strings.
  Variant v;
  v.vt = kVtArray | kVtBstr;
  v.parray = a;
  Variant dup;
  // The copy duplicates the array instead of sharing it, hence two live arrays, and each variant
  // has to be cleared.
  EXPECT_EQ(kS_OK, variantCopy(&dup, &v));
  EXPECT_EQ(arrays + 2, comLiveArrays());
  variantClear(&v);
  variantClear(&dup);
  EXPECT_EQ(kVtEmpty, v.vt);
  EXPECT_EQ(arrays, comLiveArrays());
  EXPECT_EQ(strings, comLiveStrings());
}

TEST(ComError, CarriesItsResult) {
  try {
    // kS_FALSE counts as success, so this returns and the next line is the one that throws.
    throwIfFailed(kS_FALSE);
    throwIfFailed(kE_ACCESSDENIED);
    FAIL() << "no exception";
  } catch (const ComError& e) {
    EXPECT_EQ(kE_ACCESSDENIED, e.error());
    EXPECT_STREQ("Unknown error 0x80070005", e.what());
  }
  EXPECT_STREQ("no provider", ComError(kE_FAIL, u"no provider").what());
}

}  // namespace
