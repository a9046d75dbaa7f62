// What the embedded virtual server announces of itself in IdentifyResp,
// SignOnResp, SignOnEResp and SignOnAsAdminResp. The texts go out in ASCII
// (string kind 11, code-page kind 21) whatever the client's character set.
#pragma once

#include <cstdint>

inline constexpr uint8_t kVsIdentifyVersion = 0x66;
inline constexpr uint8_t kVsIdentifyCharSet = 21;
inline constexpr char16_t kVsServerName[] = u"Virtual Server";
inline constexpr char16_t kVsServerType[] = u"Virtual Platform";
inline constexpr uint16_t kVsServerVer = 6, kVsServerRel = 1, kVsServerLev = 5, kVsServerSubLev = 0;

inline constexpr char16_t kVsSignOnPlatform[] = u"null_platform";
inline constexpr uint8_t kVsRegMethod = 2, kVsCompression = 3, kVsEncryption = 3;
inline constexpr uint8_t kVsArchDel = 1, kVsBackDel = 2, kVsDisasterBackDel = 2;
inline constexpr uint16_t kVsTxnGroupLimit = 40;

inline constexpr uint32_t kVsCommTimeout = 60000;
inline constexpr uint16_t kVsUseridAuths = 0xFFFF;

inline constexpr uint16_t kVsAdminAuthority = 3;
inline constexpr uint8_t kVsAdminAuthentication = 1;
