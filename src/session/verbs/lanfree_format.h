// Field offsets of the verbs the client, the virtual server's LAN-free
// proxy and a storage agent exchange beside the ordinary protocol, and of
// the client-information record (lanFreeOptionsStruct) the client sends
// in GetClientInfoResp. The client's builders (session/signon/cu_signon.cpp)
// and the virtual server's codec (vserver/lanfree) read and write them from
// here.
//
// Offsets count from the verb's first byte; numbers are big-endian; a
// 64-bit value travels as its high then its low u32; "desc" is a 4-byte
// descriptor (u16 offset from the data area, u16 length). Codes and fixed
// lengths are VB_<name> and VBLEN_<name> of the verb catalogue; the data
// area starts at the fixed length. "ext" marks the extended header (type
// 8, code at 4, length at 8).
//
//   QueryConfig        ext 0x9200   29  12 version (1)
//   QueryConfigResp    ext 0x9300   41  12 version, 13 desc hlAddress,
//                                       17 desc llAddress, 21 desc ssName
//   GetClientInfo      ext 0x10002  33  all zero
//   GetClientInfoResp  ext 0x10003  37  12 version (2), 13 desc verifier,
//                                       17 desc lanFreeOptionsStruct
//   GetStats           ext 0x10004  33  12 version (1)
//   GetStatsResp       ext 0x10005  81  12 version (1), 13 u64 bytesSent,
//                                       21 u64 bytesRecv, 29 u64 dataBytesSent,
//                                       37 u64 dataBytesRecv (the agent's)
//   VsTxnMcSetting     ext 0x10006  41  12 u32 copyGroup, 16 u32 mgmtClass,
//                                       20 u8 txnType (non-zero: archive)
//   CSQryPending       0x20         20  4 desc nodeName, 8 u32 addressType,
//                                       12 desc hlAddress, 16 desc llAddress
//                                       (both only with addressType 1)
//
// Where the inspection of passing verbs reads the management class:
//   MigrIns 0x30 (50): 12 u32 mgmtClass
//   ArchIns 0x89 (47), BackIns 0x8D (43), BackInsEnhanced 0xC6 (79):
//     17 u32 copyGroup, 21 u32 mgmtClass
//   BackInsNorm 0x8F (66), BackInsNormEnhanced 0xC5 (104): 34 desc
//     mgmtClassName
//   ArchInsNorm 0x92: 4 version, 34 desc mgmtClassName; its data area at 83
//     (version not 0) or 70 (version 0)
//   MigrInsNorm 0x93 (73): 25 desc mgmtClassName
// and the restore information of a no-query restore (cu_nqr.h has the whole
// layouts):
//   NoQueryRestore 0x53 (58): 33 restart, 46 processLAN, 47 date
//     timeStamp, 54 desc stAgentName
//   NoQueryRestoreEnh ext 0x65200 (91): 42 restart, 55 processLAN, 56 date
//     timeStamp, 63 desc stAgentName
//
// lanFreeOptionsStruct: 9,306 bytes, little-endian; integers 32-bit;
// strings UTF-16, NUL-terminated, of the characters given:
//      0 u32 the client session's password-access kind (non-zero: the
//            authentication values go without password encryption)
//      4 passworddir (1024)        4100 u32 0 (no address of the process)
//   4104 servername (65)           4234 language (1025)
//   6284 errorlogname (1280)       8844 u32 client type
//   8852 u32 0                     8856 u32 TCPPORT
//   8860 u32 TCPCLIENTPORT         8864 u32 TCPWINDOWSIZE
//   8868 u32 TCPDEBUG              8872 u32 TCPNODELAY
//   8876 u32 TCPBUFFSIZE           8880 ICSSNAME (8 and a terminator)
//   8896 TCPSERVERADDRESS (65)     9026 TCPCLIENTADDRESS (65)
//   9156 u32 COMMMETHOD (6: TCP/IP v6)
//   9160 u32 ENABLELANFREE         9164 u32 LANFREECOMMMETHOD
//   9168 u32 LANFREETCPPORT        9172 LANFREETCPSERVERADDRESS (65)
//   9302 u32 LANFREESHMPORT
#pragma once

#include <cstddef>
#include <cstdint>

namespace lanfreefmt {

// QueryConfig and QueryConfigResp.
constexpr uint32_t kQcVersion = 12;
constexpr uint32_t kQcrHlAddress = 13, kQcrLlAddress = 17, kQcrSsName = 21;

// GetClientInfoResp.
constexpr uint32_t kGciVersion = 12, kGciVerifier = 13, kGciOptions = 17;
constexpr uint8_t kGciVersionValue = 2;

// GetStats and GetStatsResp.
constexpr uint32_t kGsVersion = 12;
constexpr uint32_t kGsrBytesSent = 13, kGsrBytesRecv = 21, kGsrDataBytesSent = 29,
                   kGsrDataBytesRecv = 37;

// VsTxnMcSetting.
constexpr uint32_t kMcsCopyGroup = 12, kMcsMgmtClass = 16, kMcsTxnType = 20;

// CSQryPending.
constexpr uint32_t kCsqNodeName = 4, kCsqAddressType = 8, kCsqHlAddress = 12,
                   kCsqLlAddress = 16;
// The bytes its builder clears.
constexpr uint32_t kCsqClearLen = 180;

// The insert verbs.
constexpr uint32_t kMigrInsMgmtClass = 12;
constexpr uint32_t kInsCopyGroup = 17, kInsMgmtClass = 21;
constexpr uint32_t kInsNormClassName = 34;
constexpr uint32_t kArchInsNormVersion = 4, kArchInsNormDataV0 = 70;
constexpr uint32_t kMigrInsNormClassName = 25;

// NoQueryRestore and NoQueryRestoreEnh.
constexpr uint32_t kNqrRestart = 33, kNqrProcessLan = 46, kNqrTimeStamp = 47,
                   kNqrAgentName = 54;
constexpr uint32_t kNqreRestart = 42, kNqreProcessLan = 55, kNqreTimeStamp = 56,
                   kNqreAgentName = 63;

// lanFreeOptionsStruct.
constexpr size_t kOptionsLen = 9306;
constexpr size_t kOptPswdAccessKind = 0;
constexpr size_t kOptPasswordDir = 4, kOptPasswordDirChars = 1024;
constexpr size_t kOptAddress1 = 4100;
constexpr size_t kOptServerName = 4104, kOptServerNameChars = 65;
constexpr size_t kOptLanguage = 4234, kOptLanguageChars = 1025;
constexpr size_t kOptErrorLogName = 6284, kOptErrorLogNameChars = 1280;
constexpr size_t kOptClientType = 8844;
constexpr size_t kOptAddress2 = 8852;
constexpr size_t kOptTcpPort = 8856;
constexpr size_t kOptTcpClientPort = 8860;
constexpr size_t kOptTcpWindowSize = 8864;
constexpr size_t kOptTcpDebug = 8868;
constexpr size_t kOptTcpNoDelay = 8872;
constexpr size_t kOptTcpBuffSize = 8876;
constexpr size_t kOptIcssName = 8880, kOptIcssNameChars = 9;
constexpr size_t kOptTcpServerAddress = 8896, kOptTcpServerAddressChars = 66;
constexpr size_t kOptTcpClientAddress = 9026, kOptTcpClientAddressChars = 66;
constexpr size_t kOptCommMethod = 9156;
constexpr size_t kOptEnableLanFree = 9160;
constexpr size_t kOptLanFreeCommMethod = 9164;
constexpr size_t kOptLanFreeTcpPort = 9168;
constexpr size_t kOptLanFreeTcpServerAddress = 9172, kOptLanFreeTcpServerAddressChars = 65;
constexpr size_t kOptLanFreeShmPort = 9302;

}  // namespace lanfreefmt
