// The templates and controls of the setup wizards' pages in the language
// bundle (dialogs/<id>.xrc). Chosen once; the templates carry them.
#pragma once

namespace setupres {

// The chooser's page.
inline constexpr int kIntroPage = 4701;
// Control ids start over from 1002 on the pages, so an id means something only together with its
// page: 1002 is this text here and kCompleteText on the completion page.
inline constexpr int kIntroText1 = 1002;
inline constexpr int kIntroText2 = 1003;
// The chooser spells the six ids out in a table of its own, so its code does not depend on their
// being consecutive.
inline constexpr int kIntroOptionsFile = 1004;  // the six choices, in this order
inline constexpr int kIntroWebClient = 1005;
inline constexpr int kIntroScheduler = 1006;
inline constexpr int kIntroJournal = 1007;
inline constexpr int kIntroSnapImage = 1008;
inline constexpr int kIntroSnapOfs = 1009;
inline constexpr int kIntroNothing = 1010;  // hidden: no choice made

// The completion page.
inline constexpr int kCompletePage = 4702;
inline constexpr int kCompleteText = 1002;
inline constexpr int kCompleteCheck = 1003;

// The snapshot-driver wizard's provider page.
inline constexpr int kSnapProviderPage = 4703;
inline constexpr int kSnapText = 1002;
// Choice n sits at 1003 + n, so choice 2 is 1005 and the next control starts at 1006.
inline constexpr int kSnapChoiceVss = 1003;  // choices 0, 1, 2
inline constexpr int kSnapChoiceLvsa = 1004;
inline constexpr int kSnapChoiceNone = 1005;
inline constexpr int kSnapRemoveDriver = 1006;

// The options-file wizard's pages.
inline constexpr int kOptTaskPage = 4704;
// Page ids, unlike control ids, are unique through the whole header, because a page names its
// successor by this number alone (nextPageId).
inline constexpr int kOptfilePage = 4705;
inline constexpr int kAuthPage = 4706;
inline constexpr int kCommPage = 4707;
inline constexpr int kTcpPage = 4708;
inline constexpr int kV6TcpPage = 4709;
inline constexpr int kPipesPage = 4710;
inline constexpr int kShmPage = 4711;
inline constexpr int kIeRcmdPage = 4712;
inline constexpr int kIeCommonPage = 4713;
inline constexpr int kDomainPage = 4714;

// The web-client task page sets its three choice texts by the bare numbers 1003, 1004 and 1005, so
// a change here has to be made there too.
inline constexpr int kTaskChoice0 = 1003;  // task pages: choices 0, 1, 2
inline constexpr int kTaskChoice1 = 1004;
inline constexpr int kTaskChoice2 = 1005;
inline constexpr int kOptfilePath = 1003;
inline constexpr int kOptfileBrowse = 1004;
inline constexpr int kAuthNodeLabel = 1002;
inline constexpr int kAuthNode = 1003;
inline constexpr int kAuthPasswordLabel = 1004;
inline constexpr int kAuthPassword = 1005;
inline constexpr int kAuthServerOnly = 1006;
inline constexpr int kAuthCluster = 1007;
// Method m is 1003 + m, so method 3 is 1006 and the directory field follows at 1007.
inline constexpr int kCommTcp = 1003;  // methods 0 to 3, then the directory
inline constexpr int kCommDirectory = 1007;
inline constexpr int kTcpAddress = 1004;
inline constexpr int kTcpPort = 1006;
inline constexpr int kTcpBrowse = 1007;
inline constexpr int kPipeName = 1004;
inline constexpr int kPipeBrowse = 1005;
inline constexpr int kShmPort = 1004;
inline constexpr int kIeList = 1003;
inline constexpr int kIeSelectAll = 1004;
inline constexpr int kIeClearAll = 1005;
inline constexpr int kDomainView = 1002;
inline constexpr int kDomainList = 1004;
inline constexpr int kDomainAllLocal = 1005;

// The scheduler wizard's pages (4704, 4706, 4702 shared).
inline constexpr int kSchedTaskPage = 4715;
inline constexpr int kServiceNamePage = 4716;
inline constexpr int kLogFilesPage = 4717;
// The web-client wizard allows for this page being absent: when login_page is null it links the
// authentication page onward instead.
inline constexpr int kServiceLoginPage = 4718;
// The web-client wizard links to this page only when bit 8 of its page set is on; otherwise the
// completion page comes next.
inline constexpr int kStartNowPage = 4719;
inline constexpr int kRemoveListPage = 4720;
inline constexpr int kUpdateListPage = 4721;
// Also the web-client wizard's second page when it installs; kCadParamsPage follows there after
// the options-file page.
inline constexpr int kCadNamePage = 4722;
inline constexpr int kCadParamsPage = 4723;

inline constexpr int kServiceName = 1003;
inline constexpr int kServiceThisMachine = 1005;
inline constexpr int kServiceOtherMachine = 1006;
inline constexpr int kServiceManaged = 1007;
inline constexpr int kErrorLog = 1003;
inline constexpr int kErrorLogBrowse = 1004;
inline constexpr int kScheduleLog = 1006;
inline constexpr int kScheduleLogBrowse = 1007;
inline constexpr int kLogBox = 1008;
inline constexpr int kLoginSystem = 1002;
inline constexpr int kLoginThis = 1003;
inline constexpr int kLoginAccount = 1004;
inline constexpr int kLoginPassword = 1006;
inline constexpr int kLoginConfirm = 1008;
inline constexpr int kLoginStartLabel = 1009;
inline constexpr int kLoginAutomatic = 1010;
inline constexpr int kLoginManual = 1011;
inline constexpr int kStartYes = 1003;
inline constexpr int kStartNo = 1004;
inline constexpr int kListLabel = 1002;
inline constexpr int kList = 1003;
// kCadName and kCadPort may share a number because the name and the port are asked for on two
// different pages.
inline constexpr int kCadName = 1003;
inline constexpr int kCadPort = 1003;

// The journal wizard's pages.
inline constexpr int kJournalTaskPage = 4724;
inline constexpr int kJournalFsPage = 4725;
inline constexpr int kJournalDirPage = 4726;
inline constexpr int kJournalNotifyPage = 4727;
inline constexpr int kJournalSizePage = 4728;

inline constexpr int kJournalFsList = 1003;
inline constexpr int kJournalFsAll = 1004;
inline constexpr int kJournalDirLocal = 1002;
inline constexpr int kJournalDirField = 1003;
inline constexpr int kJournalDirBrowse = 1004;
inline constexpr int kJournalDirNetwork = 1005;
inline constexpr int kJournalDirField2 = 1006;
// Box n is 1003 + n, so the six boxes take 1003 to 1008, and no other control of that page may use
// those numbers.
inline constexpr int kJournalNotifyFirst = 1003;  // the six boxes, in the filter's box order
inline constexpr int kJournalSizeText = 1002;
inline constexpr int kJournalSizeDefault = 1003;
inline constexpr int kJournalSizeLabel = 1004;
inline constexpr int kJournalSizeField = 1005;

// The web-client wizard's pages.
inline constexpr int kWebTaskPage = 4729;
inline constexpr int kAgentNamePage = 4730;
inline constexpr int kAgentParamsPage = 4731;
inline constexpr int kAgentName = 1003;
// The same number as kAgentName; the two do not collide because each is looked up on its own page.
inline constexpr int kAgentRevoke = 1003;
// AgentParamsPage::setRevoke keeps this control opposite to kAgentRevoke, and isRevoke reads only
// the latter.
inline constexpr int kAgentAllow = 1004;

}  // namespace setupres
