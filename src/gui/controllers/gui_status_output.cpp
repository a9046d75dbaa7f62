/*
 * Turns the messages of a running operation into what the user sees: entries in the failure list,
 * the last-error text, status lines, and prompts. A failure's code is mapped to a message number,
 * its object goes to the activity controller's list, and its text goes into the shared status
 * block, which a refresh then hands to that controller. Prompts run a dialog or box and write the
 * answer back into the message, often returning it as well. The activity controller may be absent,
 * and then the list and the refresh are skipped while the status block is still updated.
 */
#include "gui/controllers/gui_status_output.h"

#include <cstring>
#include <string>

#include "common/nls/dates.h"
#include "common/nls/logs.h"
#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/string/strutils.h"
#include "common/trace/trace.h"
#include "common/util/num_text.h"
#include "common/util/rc.h"
#include "common/util/timers.h"
#include "gui/controllers/activity_controller.h"
#include "gui/controllers/gui_rc_map.h"
#include "gui/controllers/transfer_estimate.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/operation_prompts.h"
#include "host/random_bytes.h"
#include "host/utf.h"
#include "operation/progress/status_block.h"
#include "operation/progress/tasklet_msg.h"
#include "platform/gui_hooks.h"

namespace {

// Messages the status output shows or writes.
enum : unsigned {
  kMsgRestoredNote = 1139,
  kMsgWrongKeyObject = 1469,
  kMsgKeysDiffer = 1514,
  kMsgFileSkipped = 1946,
  kMsgDirectorySkipped = 1947,
  kMsgKeyInvalid = 5196,
  kMsgRestartNotPossible = 5145,
  kMsgRsmRestartFailed = 5178,
  kMsgWrongKey = 8013,
  kMsgUnknownSize = 15662,
  kMsgVolumeUnknown = 18502,
  kMsgRsmRestart = 24283,
  kMsgDestLarger = 24318,
  kMsgFsRestoreWarning = 24320,
  kMsgRebootWarning = 24380,
};

// Inform to the restore controller: fill the backup-set location record.
constexpr uint32_t kInformBackupSetLocation = 4001;
// The answer of the removable-storage prompt that restarts its service.
constexpr int kAnswerRestartRsm = 272;
// The joined names of an object in a message (the rest is cut).
constexpr size_t kJoinedNameMax = 8448;
// Where a failure's text is cut to make room for "...".
constexpr size_t kFailureCut = 8956;

// A null pointer becomes an empty string, since building a std::u16string from null is undefined;
// the code below leans on this for names that may be absent.
std::u16string str(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

// A message formatted with its inserts, copied out; "" when the repository
// has none. logged also copies messages of high severity to the error log.
template <typename... Args>
std::u16string format(bool logged, unsigned msg, Args... args) {
  // The inserts are raw pointers, so the strings behind them must live until this call returns.
  // Temporaries in the caller's argument list do, as they last to the end of the full expression.
  qsChar* text = nullptr;
  if (logged)
    nlLogMessageLenW(&text, msg, args...);
  else
    nlMessageLenW(&text, msg, args...);
  std::u16string out = str(text);
  // The text belongs to this function once it is made, so it is freed here, after the copy and
  // only when there is one.
  if (text != nullptr) nlFreeW(text);
  return out;
}

struct Names {
  std::u16string fs, hl, ll, display;
  std::u16string joined() const { return display + hl + ll; }
};

// A message that carries no names gives four empty strings, not an error, so callers can format or
// join them without a test.
Names namesOf(const DccTaskletMsg* msg) {
  Names n;
  if (const auto* m = dynamic_cast<const DccTaskletMsgName*>(msg)) {
    n.fs = str(m->fsName);
    n.hl = str(m->hlName);
    n.ll = str(m->llName);
    n.display = str(strDisplayFsName(m->fsName, m->hlName));
  }
  return n;
}

// The limit counts UTF-16 units, not bytes or characters, and leaves no room for a terminator; a
// caller that fills a fixed array must allow for that itself.
std::u16string cut(std::u16string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

// A yes-no box: true for yes.
bool askYes(const std::u16string& text) {
  return qsMessageBox(text.c_str(), QS_BOX_YES_NO, nullptr);
}

void errorBox(const std::u16string& text) { qsMessageBox(text.c_str(), QS_BOX_ERROR, nullptr); }

// The key must end in a zero. An empty key passes, because the loop finds no bad character in it,
// so the caller has to test for emptiness on its own.
bool validKey(const qsChar* key) {
  for (const qsChar* c = key; *c != 0; ++c) {
    const qsChar ch = *c;
    const bool ok = (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') || (ch >= u'0' && ch <= u'9') ||
                    ch == u'_' || ch == u'.' || ch == u'-' || ch == u'+' || ch == u'&';
    if (!ok) return false;
  }
  return true;
}

std::u16string sizeText(uint64_t size) {
  qsChar buf[64] = {};
  // The formatter takes the size as low and high 32-bit halves: 5368709120 (5 GiB) is passed as
  // 1073741824 and 1.
  return str(numFormatNlsU64W(static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32), buf, 12));
}

std::string dateText(const qsDate& d) {
  char buf[kQsDateStringMax] = {};
  qsDateToString(&d, buf);
  return buf;
}

// Each prompt type has an answer field of its own, so the type is found by trying the casts in
// turn. A message of another type is left unchanged without any sign; a new prompt type needs a
// branch here for its answer to arrive.
void setAnswer(DccTaskletMsg* msg, int answer) {
  if (auto* p = dynamic_cast<DccTaskletMsgPrompt*>(msg)) p->answer = answer;
  else if (auto* n = dynamic_cast<DccTaskletMsgNamePrompt*>(msg)) n->answer = answer;
  else if (auto* f = dynamic_cast<DccTaskletMsgFailedPrompt*>(msg)) f->answer = answer;
  else if (auto* e = dynamic_cast<DccTaskletMsgFileError*>(msg)) e->answer = answer;
  else if (auto* w = dynamic_cast<DccTaskletMsgWait*>(msg)) w->answer = answer;
  else if (auto* k = dynamic_cast<DccTaskletMsgKey*>(msg)) k->answer = answer;
}

// The open time of a prompt, into the message.
class PromptClock {
 public:
  explicit PromptClock(DccTaskletMsg* msg) : msg_(msg) { qsClockNow(&start_); }
  // The time is written when the scope ends, whichever way it is left, so the message must outlive
  // the clock. Callers open the scope just around the dialog to keep other work out of the
  // measure.
  ~PromptClock() {
    qsClockTime end{};
    msg_->answerTime = qsClockDiff(&end, &start_);
  }

 private:
  DccTaskletMsg* msg_;
  qsClockTime start_{};
};

// The backup-set volume record of a message: the 32-bit kind, the wide
// name from its fifth byte, two 32-bit words at its end.
constexpr size_t kBsNameOffset = 4;
constexpr size_t kBsWordsOffset = DCC_BACKUPSET_BUFFER_BYTES - 8;
// Characters that fit between the kind and the two end words: the record's bytes less 12, halved.
constexpr size_t kBsNameChars = (kBsWordsOffset - kBsNameOffset) / sizeof(qsChar);

// Fields are copied bytewise because the buffer is plain bytes with no promise of alignment. With
// words false, the reason and reasonValue of loc are left as they were.
void readVolume(const uint8_t* buffer, DcgBSLocation* loc, bool words) {
  int32_t kind = 0;
  std::memcpy(&kind, buffer, sizeof kind);
  loc->kind = kind;
  std::u16string name(kBsNameChars, 0);
  std::memcpy(name.data(), buffer + kBsNameOffset, kBsNameChars * sizeof(qsChar));
  // The field may be full with no zero in it; the string's own terminator then stops the count at
  // kBsNameChars.
  name.resize(std::char_traits<char16_t>::length(name.c_str()));
  name = cut(name, BS_LOCATION_MAX);
  std::copy(name.begin(), name.end(), loc->path);
  // After the cut the size can equal BS_LOCATION_MAX, so path needs one element more than that for
  // this zero.
  loc->path[name.size()] = 0;
  if (words) {
    std::memcpy(&loc->reason, buffer + kBsWordsOffset, 4);
    std::memcpy(&loc->reasonValue, buffer + kBsWordsOffset + 4, 4);
  }
}

// The whole name field is zeroed before the copy and one character is kept back, so the name
// always ends in a zero and no tail of a longer one remains. The two words at the end of the
// record are not touched.
void writeVolume(uint8_t* buffer, const DcgBSLocation& loc) {
  std::memcpy(buffer, &loc.kind, sizeof loc.kind);
  std::u16string name = cut(str(loc.path), kBsNameChars - 1);
  std::memset(buffer + kBsNameOffset, 0, kBsNameChars * sizeof(qsChar));
  std::memcpy(buffer + kBsNameOffset, name.data(), name.size() * sizeof(qsChar));
}

// One zero character is enough to make the name read as empty; the kind and the bytes behind it
// stay.
void clearVolumeName(uint8_t* buffer) { std::memset(buffer + kBsNameOffset, 0, sizeof(qsChar)); }

}  // namespace

// Null is allowed and detaches the controller: each use of activity_ in these methods tests it
// first.
void DcgBStatusOutput::cgSetActivityController(DcgActivityController* activity) {
  activity_ = activity;
  psPumpGuiMessages(1);
}

int DcgBStatusOutput::refresh(DccStatusBlock* totals) {
  return activity_ != nullptr ? activity_->cgUpdateStatus(totals, 0) : RC_GO_ON;
}

int DcgBStatusOutput::cgPeriodicUpdate(DccStatusBlock* totals) { return refresh(totals); }

void DcgBStatusOutput::ccActionComplete(DccStatusBlock* totals) {
  if (activity_ != nullptr) activity_->cgActionComplete(totals);
  // Estimates are stored only from a run whose last-error text is still empty. A failure text, a
  // skipped-file note or a restored note all fill that field and so keep the run out of the
  // estimates.
  if (totals == nullptr || totals->displayText1[0] != 0) return;
  DcgTransferEstimate store(nullptr, estimates_ ? *estimates_ : cgEstimateSettingsOfApp());
  store.cgStoreEstimateFromStatus(totals);
}

// The common end of the failure methods. An empty text keeps the previous last error on show, but
// the failure flag is set and the screen refreshed all the same; the refresh's code is the result,
// so the controller can steer the operation through it.
int DcgBStatusOutput::failureStep(DccStatusBlock* totals, int rc, const qsChar* text) {
  if (totals == nullptr) return RC_GO_ON;
  if (text != nullptr && text[0] != 0) ccSetText(totals->displayText1, DCC_DISPLAY_TEXT1_CHARS, text);
  TRACE(TR_COMGUI, "cgMsgFailed: lastErrMsg = %s, messageID = %d\n",
        host::toUtf8(str(totals->displayText1)).c_str(), guiRcToMessage(rc));
  totals->frontEndFlags |= CG_FLAG_FAILURE_SEEN;
  return refresh(totals);
}

int DcgBStatusOutput::ccAddFailure(DccStatusBlock* totals, DccTaskletMsg* failed) {
  if (failed == nullptr) return RC_GO_ON;
  const Names n = namesOf(failed);
  const auto* f = dynamic_cast<const DccTaskletMsgFailed*>(failed);
  const int rc = failed->value;
  const int op = totals != nullptr ? totals->operationCode : 0;
  std::u16string text;
  // Which text names the object depends on the operation and the code: these cases show the file
  // space alone, 646 the request text, 4336 the object text, and the rest the full joined name.
  if (op == 14 || op == 15 || op == 21 || op == 22 || rc == 4221 || rc == 601 || rc == 5751) {
    text = n.fs;
  } else if (rc == 646) {
    text = f != nullptr ? str(f->requestText) : std::u16string();
  } else if (rc == 4336) {
    text = f != nullptr ? str(f->objectText) : std::u16string();
  } else {
    text = n.joined();
    // A name of exactly CG_FAILURE_TEXT_MAX characters is kept whole; one character more and it is
    // cut to 8956 with three dots added, 8959 in all.
    if (text.size() >= CG_FAILURE_TEXT_MAX + 1) {
      text.resize(kFailureCut);
      text += u"...";
    }
  }
  if (activity_ == nullptr) return RC_GO_ON;
  // The pair of calls brackets the mapping and the list entry. The second sets 1 whatever held
  // before, so logging does not stay switched off after this method.
  nlSetLogging(0);
  // The record only points at text, which therefore has to stay alive until cgAddFailure has
  // returned.
  const DcgFailure failure{guiRcToMessage(rc), text.c_str()};
  activity_->cgAddFailure(totals, &failure);
  nlSetLogging(1);
  return RC_GO_ON;
}

// Codes 185 and RC_SKIP_OBJECT get no entry in the failure list but still set the last-error text
// and the failure flag. The switch then works on the mapped message, not the code, as messages
// differ in the name inserts they take. msg must not be null; totals may be.
int DcgBStatusOutput::ccMsgFailed(DccStatusBlock* totals, DccTaskletMsg* msg) {
  const int rc = msg->value;
  if (rc != 185 && rc != RC_SKIP_OBJECT) {
    int added = ccAddFailure(totals, msg);
    if (added == RC_NO_MEMORY) return added;
  }
  const Names n = namesOf(msg);
  const unsigned m = static_cast<unsigned>(guiRcToMessage(rc));
  std::u16string text;
  switch (m) {
    case 2219:
      text = format(true, m, n.display.c_str());
      break;
    case 1668:
    case 1751:
      text = format(true, m, cut(n.joined(), kJoinedNameMax).c_str());
      break;
    case 1115:
    case 1753:
    case 1754:
    case 5131:
      text = format(true, m, n.display.c_str(), n.hl.c_str(), n.ll.c_str());
      break;
    case 1386:
      text = format(true, m, n.fs.c_str(), n.hl.c_str(), n.ll.c_str());
      break;
    case 5128:
      // Messages 5128 and 5129 (codes 184 and 186) are what the list shows, while the last error
      // and the log use 1007 and 1008, which are given the object's names.
      text = format(true, 1007, n.display.c_str(), n.hl.c_str(), n.ll.c_str());
      break;
    case 5129:
      text = format(true, 1008, n.display.c_str(), n.hl.c_str(), n.ll.c_str());
      break;
    case 15599:
      // Run only for its log entry, which carries the names; the result is dropped, and the user
      // is shown 15599 without logging it a second time.
      format(true, 14987, n.display.c_str(), n.hl.c_str(), n.ll.c_str());
      text = format(false, m);
      break;
    default:
      // Here the text is logged only when the message is a TM_FAILED one; other kinds that end up
      // in this method are just shown.
      text = format(msg->msgID == TM_FAILED, m);
      break;
  }
  return failureStep(totals, rc, text.c_str());
}

// The failures that differ only by their message: the object to the list,
// its code's message (logged) as the last error.
#define CG_PLAIN_FAILURE(name, result)                                              \
  int DcgBStatusOutput::name(DccStatusBlock* totals, DccTaskletMsg* msg) {          \
    if (ccAddFailure(totals, msg) == RC_NO_MEMORY) return RC_NO_MEMORY;             \
    const std::u16string text = format(true, static_cast<unsigned>(guiRcToMessage(msg->value))); \
    const int refreshed = failureStep(totals, msg->value, text.c_str());           \
    return (result);                                                                \
  }
// The second argument is an expression that can use the macro's local refreshed. Three of these
// methods pass the refresh's code on; the two for unavailable and skipped data return RC_GO_ON
// whatever it was.
CG_PLAIN_FAILURE(ccMsgMissingComponent, refreshed)
CG_PLAIN_FAILURE(ccMsgDataUnavailable, ((void)refreshed, RC_GO_ON))
CG_PLAIN_FAILURE(ccMsgDataSkipped, ((void)refreshed, RC_GO_ON))
CG_PLAIN_FAILURE(ccMsgFileReadonly, refreshed)
CG_PLAIN_FAILURE(ccMsgSizeExceeded, refreshed)
#undef CG_PLAIN_FAILURE

int DcgBStatusOutput::ccMsgDiskFull(DccStatusBlock* totals, DccTaskletMsg* msg) {
  if (ccAddFailure(totals, msg) == RC_NO_MEMORY) return RC_NO_MEMORY;
  const std::u16string text = format(true, static_cast<unsigned>(guiRcToMessage(msg->value)));
  failureStep(totals, msg->value, text.c_str());
  // The disk-full answer travels in the message, while the return value says to go on; the
  // refresh's code is not used.
  setAnswer(msg, RC_DISK_FULL);
  return RC_GO_ON;
}

// Unlike ccMsgFailed, the list entry is named by the message's object text, cut without dots, and
// only RC_SKIP_OBJECT is kept out of the list.
int DcgBStatusOutput::ccMsgObjFailed(DccStatusBlock* totals, DccTaskletMsg* msg) {
  const int rc = msg->value;
  const unsigned m = static_cast<unsigned>(guiRcToMessage(rc));
  if (rc != RC_SKIP_OBJECT && activity_ != nullptr) {
    const auto* f = dynamic_cast<const DccTaskletMsgFailed*>(msg);
    const std::u16string object = cut(f != nullptr ? str(f->objectText) : std::u16string(), CG_FAILURE_TEXT_MAX);
    const DcgFailure failure{static_cast<int32_t>(m), object.c_str()};
    activity_->cgAddFailure(totals, &failure);
  }
  const std::u16string text = format(true, m);
  return failureStep(totals, rc, text.c_str());
}

// The code is fixed at 4582, which the table maps to 1109, whatever value the message holds. The
// object is named only when all three name parts are present; otherwise the entry has an empty
// name.
int DcgBStatusOutput::ccMsgEncNotAuthorized(DccStatusBlock* totals, DccTaskletMsg* msg) {
  const unsigned m = static_cast<unsigned>(guiRcToMessage(4582));
  std::u16string object;
  if (const auto* e = dynamic_cast<const DccTaskletMsgEncNotAuthorized*>(msg);
      e != nullptr && e->encFs != nullptr && e->encHl != nullptr && e->encLl != nullptr)
    object = str(strDisplayFsName(e->encFs, e->encHl)) + e->encHl + e->encLl;
  if (activity_ != nullptr) {
    const DcgFailure failure{static_cast<int32_t>(m), object.c_str()};
    activity_->cgAddFailure(totals, &failure);
  }
  const std::u16string text = format(true, m);
  return failureStep(totals, 4582, text.c_str());
}

int DcgBStatusOutput::ccMsgStatus(DccStatusBlock* totals, DccTaskletMsg* msg) {
  const auto* s = dynamic_cast<const DccTaskletMsgStatus*>(msg);
  if (s == nullptr || totals == nullptr) return RC_GO_ON;
  const int kind = msg->kind;
  // The marker is up only during the refresh, so the controller can tell which kind of status
  // brought it; it must be cleared before returning or later refreshes would look like this kind.
  // For kind 21, feState[3] keeps its value afterwards.
  if (kind == 14 || kind == 19 || kind == 21) {
    int32_t* marker = kind == 14 ? &totals->feState[0] : kind == 19 ? &totals->feState[1] : &totals->feState[2];
    *marker = 1;
    if (kind == 21) totals->feState[3] = msg->value;
    const std::u16string add = str(s->statusText);
    std::u16string running = str(totals->displayText2);
    bool grew = false;
    // Text already found anywhere in the running line is not added again, so "disk" is dropped
    // when the line holds "disk 2".
    if (!add.empty() && running.find(add) == std::u16string::npos) {
      const std::u16string next = running.empty() ? add : running + u" " + add;
      // Strictly less, to leave room for the terminator. A text that would not fit is left out
      // whole instead of being cut.
      if (next.size() < DCC_DISPLAY_TEXT2_CHARS) {
        ccSetText(totals->displayText2, DCC_DISPLAY_TEXT2_CHARS, next.c_str());
        grew = true;
      }
    }
    int rc = RC_GO_ON;
    // Kind 21 refreshes even when the line did not grow, because its value in feState[3] may be
    // new.
    if (grew || kind == 21) rc = refresh(totals);
    *marker = 0;
    return rc;
  }
  if (kind >= 30 && kind <= 33) {
    const Names n = namesOf(msg);
    // Kinds 30 to 33 map in order onto messages 1756 to 1759, so kind 32 gives 1758. The text goes
    // straight to the error log and not to the screen.
    const std::u16string text = format(false, 1756 + static_cast<unsigned>(kind - 30),
                                       cut(n.joined(), kJoinedNameMax).c_str());
    if (!text.empty()) nlErrorLogWriteW(text.c_str());
  }
  return RC_GO_ON;
}

int DcgBStatusOutput::ccMsgWait(DccStatusBlock* totals, DccTaskletMsg* msg) {
  auto* w = dynamic_cast<DccTaskletMsgWait*>(msg);
  if (w == nullptr) return RC_GO_ON;
  // This action only redraws: no dialog is opened and the answer stays as it was.
  if (msg->action == 6) {
    refresh(totals);
    return RC_GO_ON;
  }
  const Names n = namesOf(msg);
  const std::u16string unknown = format(false, kMsgVolumeUnknown);
  const std::u16string volume = w->volume != nullptr ? str(w->volume) : unknown;
  const std::u16string device = w->location != nullptr ? str(w->location) : unknown;
  PromptClock clock(msg);
  w->answer = runMountPromptDialog(n.joined().c_str(), volume.c_str(), device.c_str(), w->mountWait, w->waitKind);
  return RC_GO_ON;
}

// The message's key buffer must hold ENCRYPT_KEY_CHARS characters; the dialog writes into it and
// the key is handed back there. A message of another type or without a buffer gets RC_NO_MEMORY,
// the same as a failed allocation.
int DcgBStatusOutput::ccMsgKey(DccStatusBlock*, DccTaskletMsg* msg) {
  auto* k = dynamic_cast<DccTaskletMsgKey*>(msg);
  if (k == nullptr || k->key == nullptr) return RC_NO_MEMORY;
  auto* key = static_cast<qsChar*>(k->key);
  auto* confirm = new (std::nothrow) qsChar[ENCRYPT_KEY_CHARS];
  if (confirm == nullptr) return RC_NO_MEMORY;
  // The loop below counts on both buffers starting empty: its first test then fails and the dialog
  // is opened at least once.
  host::secureWipe(key, ENCRYPT_KEY_CHARS * sizeof(qsChar));
  host::secureWipe(confirm, ENCRYPT_KEY_CHARS * sizeof(qsChar));
  const bool restore = msg->msgID == TM_KEY_RESTORE;
  std::u16string object = str(strDisplayFsName(k->keyFs, k->keyHl)) + str(k->keyHl) + str(k->keyLl);
  object.push_back(0);
  strShortenPath(object.data(), 30);
  int answer = 0;
  {
    PromptClock clock(msg);
    for (int pass = 0;; ++pass) {
      // The character rule is waived for a restore and when the test flag is set; the rules that
      // the key is not empty and matches its confirmation still hold.
      const bool excused = validKey(key) || TF_DISABLEVALIDATIONENCRKEY.set != 0 || restore;
      if (key[0] != 0 && confirm[0] != 0 && StrCmp(key, confirm) == 0 && excused) break;
      if (pass > 0) {
        const bool bothEmpty = key[0] == 0 && confirm[0] == 0;
        // Two empty fields or a forbidden character give 5196; otherwise the entries differ. "abc"
        // against "abd" gives 1514, and so does an empty key with a filled confirmation.
        errorBox(format(false, bothEmpty || !excused ? kMsgKeyInvalid : kMsgKeysDiffer));
      }
      answer = runEncryptKeyDialog(key, confirm, object.c_str(), restore ? 1 : 0);
      // These three answers end the prompt without checking the entries; after any other the loop
      // tests them again.
      if (answer == RC_ABORT_BY_CLIENT || answer == RC_SKIP_OBJECT || answer == RC_KEY_SKIP_ALL) break;
    }
  }
  k->answer = answer;
  // The confirmation is a second copy of the key, so it is wiped before its memory goes back to
  // the heap.
  host::secureWipe(confirm, ENCRYPT_KEY_CHARS * sizeof(qsChar));
  delete[] confirm;
  return answer;
}

int DcgBStatusOutput::ccMsgFsRenamePrompt(DccStatusBlock*, DccTaskletMsg* msg) {
  const Names n = namesOf(msg);
  int answer = 0;
  {
    PromptClock clock(msg);
    answer = runFsRenameDialog(n.fs.c_str());
  }
  setAnswer(msg, answer);
  return answer;
}

// A nonzero value selects the message that names the object; zero gives the general one without
// inserts.
int DcgBStatusOutput::ccMsgEncWrongKey(DccStatusBlock*, DccTaskletMsg* msg) {
  const Names n = namesOf(msg);
  errorBox(msg->value != 0 ? format(false, kMsgWrongKeyObject, n.display.c_str(), n.hl.c_str(), n.ll.c_str())
                           : format(false, kMsgWrongKey));
  return RC_GO_ON;
}

// The note is built from the destination names and the message text without its first character; a
// text of one character gives an empty insert. It is only stored here, and a later refresh shows
// it.
int DcgBStatusOutput::ccMsgRestored(DccStatusBlock* totals, DccTaskletMsg* msg) {
  const auto* r = dynamic_cast<const DccTaskletMsgRestored*>(msg);
  if (r == nullptr || totals == nullptr || r->msgText == nullptr || r->msgText[0] == 0) return RC_GO_ON;
  const std::u16string text =
      format(false, kMsgRestoredNote, str(r->destFs).c_str(), str(r->destHl).c_str(), str(r->destLl).c_str(),
             r->msgText + 1);
  if (!text.empty()) ccSetText(totals->displayText1, DCC_DISPLAY_TEXT1_CHARS, text.c_str());
  return RC_GO_ON;
}

int DcgBStatusOutput::fileErrorDialog(DccTaskletMsg* msg, int accessDenied) {
  // The cast is unchecked, so callers must have tested the type first, as both do with a
  // dynamic_cast.
  auto* f = static_cast<DccTaskletMsgFileError*>(msg);
  const Names n = namesOf(msg);
  // The low-level name loses its first character, its separator, for display; the emptiness test
  // keeps substr(1) from throwing.
  const std::u16string fileName = n.ll.empty() ? n.ll : n.ll.substr(1);
  const std::u16string path = (n.hl.empty() ? n.fs : n.display) + n.hl;
  qsDate zero{};
  std::string diskDate, diskSize8;
  std::u16string diskSize;
  // An all-zero date means that nothing is known of the file on disk, so the same "unknown" text
  // fills both its date and its size.
  if (qsDateCompare(&f->existingDate, &zero) == 0) {
    diskSize = format(false, kMsgUnknownSize);
    diskDate = host::toUtf8(diskSize);
  } else {
    diskSize = sizeText(f->existingSize);
    diskDate = dateText(f->existingDate);
  }
  const std::u16string restoredSize = sizeText(f->objectSize);
  const std::string restoredDate = dateText(f->objectDate);
  PromptClock clock(msg);
  return runFileExistsDialog(fileName.c_str(), path.c_str(), diskDate.c_str(), diskSize.c_str(),
                             str(f->fullPath).c_str(), restoredDate.c_str(), restoredSize.c_str(), accessDenied,
                             accessDenied != 0 ? f->applyToAll : 0);
}

int DcgBStatusOutput::ccMsgFileExists(DccStatusBlock* totals, DccTaskletMsg* msg) {
  auto* f = dynamic_cast<DccTaskletMsgFileError*>(msg);
  if (f == nullptr) return RC_GO_ON;
  int answer = 0;
  // Only mode 1 asks the user. Modes 2 and 4 replace without asking, and any other mode skips.
  if (f->mode == 1)
    answer = fileErrorDialog(msg, 0);
  else
    answer = f->mode == 2 || f->mode == 4 ? RC_ANSWER_REPLACE : RC_ANSWER_SKIP;
  if (answer == RC_ANSWER_SKIP || answer == RC_ANSWER_NONE) {
    const Names n = namesOf(msg);
    // The low three bits of attrType hold the object type, and 2 is a directory: 10 & 7 = 2
    // selects the directory text.
    const unsigned m = (f->attrType & 7) == 2 ? kMsgDirectorySkipped : kMsgFileSkipped;
    const std::u16string text = format(false, m, n.display.c_str(), n.hl.c_str(), n.ll.c_str());
    if (totals != nullptr) {
      if (!text.empty()) ccSetText(totals->displayText1, DCC_DISPLAY_TEXT1_CHARS, text.c_str());
      totals->frontEndFlags |= CG_FLAG_FAILURE_SEEN;
      refresh(totals);
    }
  }
  f->answer = answer;
  return answer;
}

// When applyToAll is already set the object is skipped without a dialog. The answer goes back in
// the message, while the return value is the refresh's code. The failure flag is set even when the
// user chooses to retry.
int DcgBStatusOutput::ccMsgAccessDenied(DccStatusBlock* totals, DccTaskletMsg* msg) {
  auto* f = dynamic_cast<DccTaskletMsgFileError*>(msg);
  if (f == nullptr) return RC_GO_ON;
  int answer = RC_SKIPPED;
  if (f->applyToAll == 0) {
    answer = fileErrorDialog(msg, 1);
    // The dialog is shared with the file-exists prompt, so its replace and skip answers are turned
    // into retry and skipped here; other answers pass unchanged.
    if (answer == RC_ANSWER_REPLACE) answer = RC_RETRY;
    else if (answer == RC_ANSWER_SKIP) answer = RC_SKIPPED;
  }
  f->answer = answer;
  if (answer != RC_RETRY && answer != RC_ANSWER_ALL) {
    // The object is given up: a failure of its own code and names.
    DccTaskletMsgFailed failed(msg->sender, msg->msgID);
    failed.value = msg->value;
    failed.failCode = msg->value;
    // If the names cannot be stored the list entry is left out, but the last-error text below is
    // still set.
    if (failed.fillName(f->fsName, f->hlName, f->llName) == RC_OK) ccAddFailure(totals, &failed);
    const std::u16string text = format(true, static_cast<unsigned>(guiRcToMessage(msg->value)));
    if (totals != nullptr && !text.empty()) ccSetText(totals->displayText1, DCC_DISPLAY_TEXT1_CHARS, text.c_str());
  }
  if (totals == nullptr) return RC_GO_ON;
  totals->frontEndFlags |= CG_FLAG_FAILURE_SEEN;
  return refresh(totals);
}

int DcgBStatusOutput::ccMsgRestartNotPossible(DccStatusBlock*, DccTaskletMsg* msg) {
  const int answer = askYes(format(false, kMsgRestartNotPossible)) ? RC_RETRY : RC_ABORT_BY_CLIENT;
  setAnswer(msg, answer);
  return answer;
}

int DcgBStatusOutput::ccMsgQueryBackupSetGetVolume(DccStatusBlock*, DccTaskletMsg* msg) {
  auto* b = dynamic_cast<DccTaskletMsgBackupset*>(msg);
  if (b == nullptr || !b->ok()) return RC_ABORT_BY_CLIENT;
  auto* local = new (std::nothrow) DcgBSLocation;
  if (local == nullptr) return RC_NO_MEMORY;
  readVolume(b->volumeBuffer, local, false);
  const int rc = runBackupSetLocationDialog(local);
  int result = rc;
  // Only a path that was entered and not cancelled reaches the record. Otherwise the name is
  // emptied, so the requester cannot take up the old volume again, and the dialog's own code is
  // returned.
  if (rc != RC_ABORT_BY_CLIENT && local->path[0] != 0) {
    writeVolume(b->volumeBuffer, *local);
    result = RC_GO_ON;
  } else {
    clearVolumeName(b->volumeBuffer);
  }
  delete local;
  return result;
}

int DcgBStatusOutput::ccMsgBackupSetGetVolume(DccStatusBlock*, DccTaskletMsg* msg) {
  auto* b = dynamic_cast<DccTaskletMsgBackupset*>(msg);
  if (b == nullptr || !b->ok() || bsLocation_ == nullptr) return RC_ABORT_BY_CLIENT;
  // The reason words must be in the shared location record before the controller is informed, so
  // that it can tell why a volume is wanted.
  std::memcpy(&bsLocation_->reason, b->volumeBuffer + kBsWordsOffset, 4);
  std::memcpy(&bsLocation_->reasonValue, b->volumeBuffer + kBsWordsOffset + 4, 4);
  DcgBaseController* owner = activity_ != nullptr ? activity_->cgGetParent() : nullptr;
  if (owner != nullptr) owner->cgListenToInforms(kInformBackupSetLocation, reinterpret_cast<intptr_t>(this));
  // The path is read as soon as the inform returns, so the controller has to fill it within that
  // call. Without a controller, a path already in the record is used.
  if (bsLocation_->path[0] == 0) return RC_ABORT_BY_CLIENT;
  writeVolume(b->volumeBuffer, *bsLocation_);
  return RC_GO_ON;
}

int DcgBStatusOutput::ccMsgRestartRsmComplete(DccStatusBlock*, DccTaskletMsg* msg) {
  setAnswer(msg, 0);
  return 0;
}

int DcgBStatusOutput::ccMsgRestartRsmFailed(DccStatusBlock*, DccTaskletMsg* msg) {
  errorBox(format(false, kMsgRsmRestartFailed));
  setAnswer(msg, 0);
  return 0;
}

int DcgBStatusOutput::ccMsgRestartRsmPrompt(DccStatusBlock*, DccTaskletMsg* msg) {
  const std::u16string text = format(false, kMsgRsmRestart);
  // With no text there is nothing to ask, and the answer is 0, the same as for no.
  const int answer = !text.empty() && askYes(text) ? kAnswerRestartRsm : 0;
  setAnswer(msg, answer);
  return answer;
}

namespace {
// A warning the user may decline: 140 for yes (and when its text cannot be
// made, so nothing is shown), 101 for no.
int warning(DccTaskletMsg* msg, const std::u16string& text) {
  const int answer = text.empty() || askYes(text) ? RC_GO_ON : RC_ABORT_BY_CLIENT;
  setAnswer(msg, answer);
  return answer;
}
}  // namespace

int DcgBStatusOutput::ccMsgDestLarger(DccStatusBlock*, DccTaskletMsg* msg) {
  const Names n = namesOf(msg);
  const auto* p = dynamic_cast<const DccTaskletMsgNamePrompt*>(msg);
  qsChar buf[64] = {};
  // A message of another type carries no size, so 0 is shown instead.
  const uint64_t size = p != nullptr ? p->objectSize : 0;
  numFormatNlsU64W(static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32), buf, 14);
  return warning(msg, format(false, kMsgDestLarger, n.fs.c_str(), buf));
}

int DcgBStatusOutput::ccMsgFBFRestWarning(DccStatusBlock*, DccTaskletMsg* msg) {
  const Names n = namesOf(msg);
  return warning(msg, format(false, kMsgFsRestoreWarning, n.fs.c_str()));
}

int DcgBStatusOutput::ccMsgRebootWarning(DccStatusBlock*, DccTaskletMsg* msg) {
  return warning(msg, format(false, kMsgRebootWarning));
}

int DcgBStatusOutput::ccMsgRemoteOperation(DccStatusBlock*, DccTaskletMsg*) { return RC_GO_ON; }
