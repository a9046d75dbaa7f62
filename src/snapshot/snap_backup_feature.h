// Whether a snapshot provider is ready for a feature, as the snapshot
// backup's decision asks it (snap_backup.h). Kept apart from the provider
// query's own header, whose provider numbers are the options' and not the
// plug-in driver's.
#pragma once

// Provider and feature numbers as the options and the provider query keep
// them (snap_provider.h): provider 1 the product's own driver, feature 0
// open-file support.
inline constexpr int kSnapOptProviderOwnDriver = 1;
inline constexpr int kSnapFeatureOpenFile = 0;

// 1 when the provider query answers provider as the one available for the
// feature; else 0. *queryRc gets the query's code, *available the provider
// it named (either may be null).
int BaIsSnapshotFeatureReady(int* queryRc, int provider, int feature, int* available);
// The provider the query names for the feature when none is asked for
// (the installed default): 0 and *available, or the query's code.
int snapDefaultProvider(int feature, int* available);
// The provider that serves online-image work when the requested one is
// asked for (0: none): the provider query's code and *served.
int snapImageProviderFor(int requested, int* served);

// The local setting that lets commands set by a server run before and
// after a snapshot: a REG_DWORD under HKEY_LOCAL_MACHINE's snapshot key
// (snap_provider.h kSnapshotProviderKey), 1 allows. Kept in the machine's
// registry, where only its administrator writes and no server reaches.
inline constexpr char16_t kSnapAllowServerCommandsValue[] = u"AllowServerSnapshotCommands";
// 1 when the local setting allows commands set by a server; 0 when it is
// missing or anything else.
int snapServerCommandsAllowed();
