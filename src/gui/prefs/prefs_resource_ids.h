// The preferences editor's templates in the language bundle (dialogs/<id>.xrc
// of qsc30<lang>) and the ids of their controls. The numbers are ours, given
// once: a bundle of another language names the same templates and controls
// by them.
#pragma once

namespace prefsres {

// Templates.
enum : int {
  kGeneralPage = 4601,      // the General page
  kPlaceholderPage = 4602,  // a page of the sheet still to be built
  kLogDialog = 4603,        // the log file dialog
  kErrorDialog = 4604,      // one options-file error
  kBackupPage = 4605,       // the Backup page
  kTcpipPage = 4606,        // the TCP/IP communication page
  kV6TcpipPage = 4607,      // the TCP/IP version 6 communication page
  kNamedPipePage = 4608,    // the named pipe communication page
  kSharedMemPage = 4609,    // the shared memory communication page
  kUseDirectoryPage = 4610, // the communication page of the directory
  kDiagnosticsPage = 4611,  // the Diagnostics page
  kSchedulerPage = 4612,    // the Scheduler page
  kSchedCmdDialog = 4613,   // the schedule command dialog
  kInclExclPage = 4614,     // the Include-Exclude page
  kInclExclDialog = 3310,   // the include-exclude statement dialog (the GUI's number)
  kRestorePage = 4615,      // the Restore page
  kAuthorizationPage = 4616,  // the Authorization page
  kCommandLinePage = 4617,  // the Command Line page
  kWebClientPage = 4618,    // the Web Client page
  kRegionalPage = 4619,     // the Regional Settings page
  kVmBackupPage = 4620,     // the VM Backup page
  kHsmPage = 4621,          // the HSM page
  kImageSnapshotPage = 4622,  // the Snapshot page
  kPerformancePage = 4623,  // the Performance Tuning page
};

// The Backup page.
enum : int {
  kBakCompression = 1301,
  kBakCompressAlways = 1302,
  kBakRegistry = 1303,
  kBakDfs = 1304,
  kBakLastAccess = 1305,
  kBakResetArchive = 1306,
  kBakRetriesLabel = 1307,
  kBakRetries = 1308,
  kBakRetriesSpin = 1309,
  kBakThresholdLabel = 1310,
  kBakThreshold = 1311,
  kBakThresholdSpin = 1312,
  kBakSubfile = 1313,
  kBakCachePath = 1314,
  kBakBrowse = 1315,
  kBakCacheSize = 1316,
  kBakCacheSizeSpin = 1317,
  kBakSubfilePathLabel = 1318,
  kBakSubfileSizeLabel = 1319,
  kBakDomainKind = 1320,
  kBakFileSystems = 1321,
  kBakAllLocal = 1322,
  kBakDomainFrame = 1323,
  kBakDomainLabel = 1324,
  kBakDomainNote = 1325,
  kBakSubfileFrame = 1326,
};

// The General page.
enum : int {
  kGenNodeLabel = 1001,
  kGenNode = 1002,
  kGenAsNodeLabel = 1003,
  kGenAsNode = 1004,
  kGenTxnLabel = 1005,
  kGenTxn = 1006,
  kGenTxnSpin = 1007,
  kGenTapePrompt = 1008,
  kGenLanFree = 1009,
  kGenTreeView = 1010,
  kGenNtPermissions = 1011,
  kGenRenameLabel = 1012,
  kGenRename = 1013,
  kGenErrorLogLabel = 1014,
  kGenErrorLog = 1015,
  kGenNote = 1016,
};

// The communication pages (one set of ids for the five templates).
enum : int {
  kComMethodFrame = 1401,
  kComMethodLabel = 1402,
  kComMethod = 1403,
  kComDurationLabel = 1404,
  kComDuration = 1405,
  kComDurationSpin = 1406,
  kComDurationUnit = 1407,
  kComIntervalLabel = 1408,
  kComInterval = 1409,
  kComIntervalSpin = 1410,
  kComIntervalUnit = 1411,
  kComAddressLabel = 1412,
  kComAddress = 1413,
  kComPortLabel = 1414,
  kComPort = 1415,
  kComAdminPortLabel = 1416,
  kComAdminPort = 1417,
  kComBufferLabel = 1418,
  kComBuffer = 1419,
  kComBufferSpin = 1420,
  kComBufferUnit = 1421,
  kComWindowLabel = 1422,
  kComWindow = 1423,
  kComWindowSpin = 1424,
  kComWindowUnit = 1425,
  kComNoDelay = 1426,
  kComSsl = 1427,
  kComTcpFrame = 1428,
  kComLookup = 1429,
  kComPipeFrame = 1430,
  kComPipeLabel = 1431,
  kComPipe = 1432,
  kComShmFrame = 1433,
  kComShmLabel = 1434,
  kComShmPort = 1435,
};

// The Diagnostics page.
enum : int {
  kDiaTraceLabel = 1501,
  kDiaTrace = 1502,
  kDiaFileLabel = 1503,
  kDiaFile = 1504,
  kDiaFileBrowse = 1505,
  kDiaFlagsLabel = 1506,
  kDiaFlags = 1507,
  kDiaMaxOn = 1508,
  kDiaMaxLabel = 1509,
  kDiaMax = 1510,
  kDiaSegOn = 1511,
  kDiaSegLabel = 1512,
  kDiaSeg = 1513,
  kDiaDumpLabel = 1514,
  kDiaDumpNote = 1515,
  kDiaDump = 1516,
  kDiaDumpBrowse = 1517,
  kDiaTraceFrame = 1519,
  kDiaDumpFrame = 1520,
};

// The Scheduler page.
enum : int {
  kSchModeFrame = 1601,
  kSchPolling = 1602,
  kSchPrompted = 1603,
  kSchPeriodLabel = 1604,
  kSchPeriodUnit = 1605,
  kSchPeriod = 1606,
  kSchPeriodSpin = 1607,
  kSchAddressLabel = 1608,
  kSchAddress = 1609,
  kSchPortLabel = 1610,
  kSchPort = 1611,
  kSchInitLabel = 1612,
  kSchInit = 1613,
  kSchRetryPeriodLabel = 1614,
  kSchRetryPeriodUnit = 1615,
  kSchRetryPeriod = 1616,
  kSchRetryPeriodSpin = 1617,
  kSchRetriesLabel = 1618,
  kSchRetries = 1619,
  kSchRetriesSpin = 1620,
  kSchLogLabel = 1621,
  kSchLog = 1622,
  kSchCmdLabel = 1623,
  kSchCmd = 1624,
};

// The schedule command dialog.
enum : int {
  kCmdPreFrame = 1701,
  kCmdPostFrame = 1702,
  kCmdOptionsFrame = 1703,
  kCmdPreLabel = 1704,
  kCmdPre = 1705,
  kCmdPreNone = 1706,
  kCmdPreWait = 1707,
  kCmdPostLabel = 1708,
  kCmdPost = 1709,
  kCmdPostNone = 1710,
  kCmdPostWait = 1711,
  kCmdRunAsService = 1712,
  kCmdDisabled = 1713,
  kCmdRestRetrDisabled = 1714,
  kCmdSrvPrePostDisabled = 1715,
  kCmdHelp = 1716,
};

// The Include-Exclude page.
enum : int {
  kIeCategoryLabel = 1801,
  kIeCategory = 1802,
  kIeTypeLabel = 1803,
  kIeType = 1804,
  kIePatternLabel = 1805,
  kIePattern = 1806,
  kIeSysObject = 1807,
  kIeBrowse = 1808,
  kIeClassLabel = 1809,
  kIeClass = 1810,
  kIeStatements = 1811,
  kIeAdd = 1812,
  kIeReplace = 1813,
  kIeRemove = 1814,
  kIeUp = 1815,
  kIeDown = 1816,
  kIeFrameCompose = 1817,
  kIeFrameList = 1818,
  kIeFrameOptions = 1819,
  kIeOptCaption = 1820,
  kIeProviderLabel = 1821,
  kIeProvider = 1822,
  kIeGapLabel = 1823,
  kIeGap = 1824,
  kIeGapUnit = 1825,
  kIeCacheSizeLabel = 1826,
  kIeCacheSize = 1827,
  kIeCacheLocLabel = 1828,
  kIeCacheLoc = 1829,
  kIeRetriesLabel = 1830,
  kIeRetries = 1831,
  kIeWaitLabel = 1832,
  kIeWait = 1833,
  kIeWaitUnit = 1834,
  kIeMinWaitLabel = 1835,
  kIeMinWait = 1836,
  kIeMinWaitUnit = 1837,
  kIePreLabel = 1838,
  kIePre = 1839,
  kIePostLabel = 1840,
  kIePost = 1841,
};

// The include-exclude statement dialog.
enum : int {
  kDieTitle = 1901,
  kDieFileLabel = 1902,
  kDieDirLabel = 1903,
  kDieFsLabel = 1904,
  kDieThisFile = 1905,
  kDieSameExt = 1906,
  kDiePatternChoice = 1907,
  kDieFilePattern = 1908,
  kDieFilePatternLabel = 1909,
  kDieFileName = 1910,
  kDieExtension = 1911,
  kDieDirDisplay = 1912,
  kDieObjectDir = 1913,
  kDieTypedDir = 1914,
  kDieAnyDir = 1915,
  kDieDirField = 1916,
  kDieDirBrowse = 1917,
  kDieSubdirs = 1918,
  kDieSelectedFs = 1919,
  kDieAllFs = 1920,
  kDieFsList = 1921,
  kDieShowStatement = 1922,
  kDieHelp = 1923,
};

// The Restore page.
enum : int { kResFrame = 2001, kResPrompt = 2002, kResNo = 2003, kResYes = 2004, kResAll = 2005 };

// The Authorization page.
enum : int {
  kAutPasswordFrame = 2101,
  kAutPrompt = 2102,
  kAutGenerate = 2103,
  kAutGeneratedLabel = 2104,
  kAutGenerated = 2105,
  kAutKeyFrame = 2106,
  kAutKeyPrompt = 2107,
  kAutKeySave = 2108,
  kAutKeyGenerate = 2109,
  kAutTypeFrame = 2110,
  kAutDes = 2111,
  kAutAes = 2112,
};

// The Command Line page.
enum : int { kClQuiet = 2201, kClScrollPrompt = 2202, kClLinesLabel = 2203, kClLines = 2204, kClLinesSpin = 2205 };

// The Web Client page.
enum : int {
  kWebHttpLabel = 2301,
  kWebHttp = 2302,
  kWebPortsLabel = 2303,
  kWebFirst = 2304,
  kWebSecond = 2305,
  kWebRevoke = 2306,
  kWebServicesLabel = 2307,
  kWebOnlyWeb = 2308,
  kWebOnlySchedule = 2309,
  kWebBoth = 2310,
};

// The Regional Settings page.
enum : int {
  kNlsLanguageLabel = 2401,
  kNlsLanguage = 2402,
  kNlsDateLabel = 2403,
  kNlsDate = 2404,
  kNlsTimeLabel = 2405,
  kNlsTime = 2406,
  kNlsNumberLabel = 2407,
  kNlsNumber = 2408,
};

// The VM Backup page.
enum : int {
  kVmListLabel = 2501,
  kVmList = 2502,
  kVmHostLabel = 2503,
  kVmHost = 2504,
  kVmUserLabel = 2505,
  kVmUser = 2506,
  kVmPasswordLabel = 2507,
  kVmPassword = 2508,
  kVmNote1 = 2509,
  kVmNote2 = 2510,
};

// The HSM page.
enum : int { kHsmFrame = 2601, kHsmSkip = 2602, kHsmLabel = 2603, kHsmRestoreState = 2604, kHsmCheckStub = 2605 };

// The Snapshot page.
enum : int {
  kImgGapLabel = 2701,
  kImgGapNote = 2702,
  kImgGap = 2703,
  kImgGapUnit = 2704,
  kImgImageProviderLabel = 2705,
  kImgImageProvider = 2706,
  kImgFsProviderLabel = 2707,
  kImgFsProvider = 2708,
  kImgOptionsLabel = 2709,
  kImgCacheLocLabel = 2710,
  kImgCacheLoc = 2711,
  kImgCacheBrowse = 2712,
  kImgCacheSizeLabel = 2713,
  kImgCacheSize = 2714,
  kImgCacheSizeSpin = 2715,
  kImgPreLabel = 2716,
  kImgPre = 2717,
  kImgPreNone = 2718,
  kImgPostLabel = 2719,
  kImgPost = 2720,
  kImgPostNone = 2721,
  kImgServerCmd = 2722,
  kImgWaitLabel = 2723,
  kImgWait = 2724,
  kImgWaitUnit = 2725,
  kImgMinWaitLabel = 2726,
  kImgMinWait = 2727,
  kImgMinWaitUnit = 2728,
  kImgRetriesLabel = 2729,
  kImgRetries = 2730,
  kImgRetriesSpin = 2731,
};

// The Performance Tuning page.
enum : int {
  kPerfMemFrame = 2801,
  kPerfMemNo = 2802,
  kPerfMemYes = 2803,
  kPerfMemDiskCache = 2804,
  kPerfCacheLabel = 2805,
  kPerfCache = 2806,
  kPerfCacheBrowse = 2807,
  kPerfScopeFrame = 2808,
  kPerfOneFs = 2809,
  kPerfFs = 2810,
  kPerfFsBrowse = 2811,
  kPerfAllFs = 2812,
  kPerfListFrame = 2813,
  kPerfStatements = 2814,
  kPerfRemove = 2815,
  kPerfAdd = 2816,
  kPerfUpdate = 2817,
};

// The log file dialog.
enum : int {
  kLogFileLabel = 1101,
  kLogFile = 1102,
  kLogBrowse = 1103,
  kLogPrune = 1104,
  kLogRetentionLabel = 1105,
  kLogRetention = 1106,
  kLogRetentionSpin = 1107,
  kLogRetentionUnit = 1108,
  kLogSavePruned = 1109,
  kLogWrap = 1110,
  kLogMaxLabel = 1111,
  kLogMax = 1112,
  kLogMaxSpin = 1113,
  kLogHelp = 1114,
};

// The options-file error dialog.
enum : int {
  kErrTitle = 1201,
  kErrFileLabel = 1202,
  kErrFile = 1203,
  kErrLineNumberLabel = 1204,
  kErrLineNumber = 1205,
  kErrOptionLabel = 1206,
  kErrOption = 1207,
  kErrLineLabel = 1208,
  kErrLine = 1209,
  kErrErrorLabel = 1210,
  kErrError = 1211,
  kErrHelp = 1212,
};

// The OK and Cancel buttons of every dialog.
enum : int { kOk = 1, kCancel = 2 };

// The help topic of a control: its id with the high bit set.
constexpr unsigned helpTopic(int controlId) { return static_cast<unsigned>(controlId) | 0x80000000u; }

}  // namespace prefsres
