/*
 * Puts three questions to the provider query and reads one registry switch. The functions share no
 * state. A query's return code is kept apart from the provider it names, so a failed query can be
 * told from an absent provider.
 */
#include "snapshot/snap_backup_feature.h"

#include "common/trace/trace.h"
#include "host/registry.h"
#include "snapshot/snap_provider.h"

int BaIsSnapshotFeatureReady(int* queryRc, int provider, int feature, int* available) {
  int avail = 0;
  const int rc = psQuerySnapshotProviderForFeature(feature, provider, &avail, nullptr, nullptr);
  if (queryRc != nullptr) *queryRc = rc;
  if (available != nullptr) *available = avail;
  TRACE(TR_SNAPSHOT, "BaIsSnapshotFeatureReady(): provider %d feature %d: query rc %d, available %d\n", provider,
        feature, rc, avail);
  // Success of the query is not enough: asked for provider 1 and answered 2 with code 0, this
  // gives 0.
  return rc == 0 && avail == provider ? 1 : 0;
}

int snapDefaultProvider(int feature, int* available) {
  int legacy = 0;
  *available = 0;
  const int rc = psQuerySnapshotProviderForFeature(feature, SNAP_PROVIDER_LVSA, available, nullptr, &legacy);
  // After a failed query only the code counts; *available has not been checked against the
  // installed driver.
  if (rc != 0) return rc;
  // The own driver counts only when it is installed, not merely named.
  if (*available == SNAP_PROVIDER_LVSA && legacy == 0) *available = 0;
  return 0;
}

int snapImageProviderFor(int requested, int* served) {
  return psQuerySnapshotProviderForFeature(SNAP_FEATURE_IMAGE, requested, served, nullptr, nullptr);
}

int snapServerCommandsAllowed() {
  uint32_t value = 0;
  if (host::regGetDword(host::RegHive::LocalMachine, kSnapshotProviderKey, kSnapAllowServerCommandsValue, &value) !=
      0)
    return 0;
  return value == 1 ? 1 : 0;
}
