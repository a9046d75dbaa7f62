// The restores of directory objects (functions 19 and 20) live in the
// system-state layer; the restore engine reaches them through this table,
// which src/client/client_modules.cpp registers. Unregistered, each answers
// the not-built code.
#pragma once

struct RestObj;
struct RestoreSpec;

struct rsDirectoryServices {
  // Function 20: the request's DNs from the snapshot of its directory
  // database into the live directory.
  int (*adRestore)(RestObj* obj, RestoreSpec* spec) = nullptr;
  // Function 19: deleted objects back from their tombstones.
  int (*tombstoneRestore)(RestObj* obj, RestoreSpec* spec) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("adRestore", &rsDirectoryServices::adRestore);
    f("tombstoneRestore", &rsDirectoryServices::tombstoneRestore);
  }
};

// Registration (null members keep what is in force), back to the
// not-built answers, the services in force (every member callable).
void rsRegisterDirectoryServices(const rsDirectoryServices& services);
void rsResetDirectoryServices();
const rsDirectoryServices& rsDirectorySvc();
const rsDirectoryServices& rsNotBuiltDirectoryServices();
