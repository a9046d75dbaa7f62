#include "server_config.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include <sys/stat.h>

#include "host/file_system.h"

namespace qelserver {

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold for bytes above 0x7F.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Leaves *kind alone when the word is neither, so a default the caller put there survives a
// refusal.
bool authKind(const std::string& word, uint8_t* kind) {
  const std::string w = upper(word);
  if (w == "DES") *kind = kAuthDes;
  else if (w == "AES") *kind = kAuthAes;
  else return false;
  return true;
}

// Takes a decimal number from 0 to max and needs the whole word to be digits: "12x" stops strtol
// at the x and is refused. A number too big for long comes back as LONG_MAX and fails the test
// against max, given the far smaller limits passed in this code. *out is written only on success,
// so optional words keep the value their variable was initialised with.
bool count(const std::string& word, long max, long* out) {
  char* end = nullptr;
  const long n = std::strtol(word.c_str(), &end, 10);
  if (end == word.c_str() || *end != 0 || n < 0 || n > max) return false;
  *out = n;
  return true;
}

}  // namespace

// Falls back in two steps: an unknown number gives the default class, and if no class carries the
// default's number either, the first one. The list must not be empty, since front() on an empty
// vector is undefined; parseConfig adds a class when the text defines none.
const ConfigClass& Config::classByNumber(uint32_t number) const {
  for (const ConfigClass& c : classes)
    if (c.number == number) return c;
  for (const ConfigClass& c : classes)
    if (c.number == defaultClass) return c;
  return classes.front();
}

// Returns the first fault of this kind, in file order, whose name fits the object, or null. A
// second fault of the same kind on the same name is therefore never reached, while faults of
// different kinds on one name are found separately.
const ConfigObjectFault* Config::faultOf(ConfigObjectFault::Kind kind, const std::u16string& hl,
                                         const std::u16string& ll) const {
  for (const ConfigObjectFault& d : objectFaults) {
    if (d.kind != kind) continue;
    // Widened byte by byte, with no decoding, so that it can be compared with the UTF-16 object
    // names.
    const std::u16string name(d.name.begin(), d.name.end());
    const std::u16string whole = hl + ll;
    // The whole name, or its last levels from a delimiter on ("\\f1",
    // "/docs/f1"), whichever side of the delimiter the server keeps.
    const bool tail = !name.empty() && (name[0] == u'/' || name[0] == u'\\') && whole.size() >= name.size() &&
                      whole.compare(whole.size() - name.size(), name.size(), name) == 0;
    // With hl "/docs/" and ll "f1", the fault name "/f1" differs from both ll and the whole
    // "/docs/f1", but matches as its tail. A name without a leading delimiter gets no tail match:
    // "f1" fits only when it equals ll or the whole name, so it does not hit "/docs/xf1".
    if (name == ll || name == whole || tail) return &d;
  }
  return nullptr;
}

// The comparison is case-sensitive and classes are stored in upper case, so the caller must pass
// the name in upper case. "DEFAULT" cannot hide a real class, because the CLASS statement refuses
// that name.
const ConfigClass* Config::classByName(const std::string& name) const {
  if (name == "DEFAULT") return &classByNumber(defaultClass);
  for (const ConfigClass& c : classes)
    if (c.name == name) return &c;
  return nullptr;
}

// Returns 0 on success, otherwise the positive number of the line at which it gave up, with the
// reason in *message if that is not null. Everything is gathered in the local c and copied to *out
// at the very end, so a refused text leaves the caller's Config as it was.
int parseConfig(const std::string& text, Config* out, std::string* message) {
  Config c;
  bool defaultGiven = false;
  std::istringstream in(text);
  std::string line;
  int no = 0;
  // Captures no by reference, so it reports the line being read when it is called. The counter is
  // raised before a line is examined, so the result cannot be 0 and be mistaken for success.
  auto fail = [&](const std::string& why) {
    if (message != nullptr) *message = "line " + std::to_string(no) + ": " + why;
    return no;
  };
  while (std::getline(in, line)) {
    ++no;
    // A '#' starts a comment wherever it stands, with no way to quote it, so passwords, object
    // names and option texts cannot contain one.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    // Extraction skips all white space, which also drops the carriage return of a file with CRLF
    // line ends. No word in w is ever empty.
    for (std::string x; words >> x;) w.push_back(x);
    if (w.empty()) continue;
    const std::string key = upper(w[0]);
    if (key == "NODE") {
      if (w.size() < 3 || w.size() > 4) return fail("node NAME PASSWORD [des|aes]");
      // The node name is folded to upper case and the password kept as typed. AES holds unless the
      // optional fourth word replaces it.
      ConfigNode n{upper(w[1]), w[2], kAuthAes};
      if (n.name.size() > 64 || n.password.size() > 64) return fail("name or password too long");
      if (w.size() == 4 && !authKind(w[3], &n.auth)) return fail("authentication is des or aes");
      c.nodes.push_back(n);
    } else if (key == "SETPASSWORD") {
      if (w.size() != 3 || w[1].size() > 64 || w[2].size() > 64) return fail("setpassword NODE PASSWORD");
      c.setPasswords.emplace_back(upper(w[1]), w[2]);
    } else if (key == "REMOTEOP") {
      long st = 0, delay = 0, reason = 0, percent = 0;
      // The word count is tested first, so the short-circuit keeps w[1] to w[3] within the vector.
      // Each optional word is read only if present and otherwise stays 0.
      if (w.size() < 4 || w.size() > 7 || w[1].size() > 255 || !count(w[2], 255, &st) ||
          (w.size() > 4 && !count(w[4], 65535, &delay)) || (w.size() > 5 && !count(w[5], 255, &reason)) ||
          (w.size() > 6 && !count(w[6], 100, &percent)))
        return fail("remoteop TOKEN STATUS BYTES [DELAY [REASON [PERCENT]]]");
      ConfigRemoteOpReply r;
      r.token = w[1];
      r.status = static_cast<uint8_t>(st);
      // stoull would accept a sign and turn "-1" into a huge unsigned value, so the first
      // character must be a digit.
      if (w[3][0] < '0' || w[3][0] > '9') return fail("remoteop: BYTES is a number");
      try {
        size_t used = 0;
        r.bytes = std::stoull(w[3], &used);
        // stoull stops quietly at the first non-digit; comparing the characters used with the
        // word's length refuses "12x". A number beyond 64 bits throws instead and ends in the
        // handler below.
        if (used != w[3].size()) return fail("remoteop: BYTES is a number");
      } catch (...) {
        return fail("remoteop: BYTES is a number");
      }
      r.delay = static_cast<uint16_t>(delay);
      r.reason = static_cast<uint8_t>(reason);
      r.percent = static_cast<uint8_t>(percent);
      c.remoteOps.push_back(r);
    } else if (key == "STORAGEAGENT") {
      long port = 0;
      if ((w.size() != 4 && w.size() != 5) || w[1].size() > 64 || !count(w[2], 65535, &port) || port == 0 ||
          w[3].size() > 64)
        return fail("storageagent SERVERADDRESS SERVERPORT NAME [SERVERDIR]");
      // Set only when the word is given, so a later four-word statement keeps the directory of an
      // earlier one.
      if (w.size() == 5) c.agentServerDir = w[4];
      c.agentServerAddress = w[1];
      c.agentServerPort = static_cast<uint16_t>(port);
      c.agentName = upper(w[3]);
    } else if (key == "AUTHENTICATION") {
      if (w.size() != 2 || !authKind(w[1], &c.authentication)) return fail("authentication des|aes");
    } else if (key == "OPENREGISTRATION" || key == "USERSIGNON") {
      // A wrong word count yields an empty v, which the next test refuses along with any word
      // other than yes or no.
      const std::string v = w.size() == 2 ? upper(w[1]) : "";
      if (v != "YES" && v != "NO") return fail(w[0] + " yes|no");
      (key == "USERSIGNON" ? c.useridSignOn : c.openRegistration) = v == "YES";
    } else if (key == "FAULT") {
      // A bare "fault" leaves this empty, matches no branch and ends in the message that lists
      // fault kinds.
      const std::string what = w.size() >= 2 ? upper(w[1]) : "";
      long n = 0, m = 0;
      if (what == "DROP-AFTER") {
        if (w.size() != 3 || !count(w[2], 1000000, &n)) return fail("fault drop-after N: a count of verbs");
        c.dropAfterVerbs = static_cast<int>(n);
      } else if (what == "ABORT-TXN") {
        if (w.size() < 3 || w.size() > 4 || !count(w[2], 255, &n) || n == 0 ||
            (w.size() == 4 && !count(w[3], 1000000, &m)))
          return fail("fault abort-txn REASON [COUNT]: a reason from 1 to 255");
        c.abortReason = static_cast<uint8_t>(n);
        // -1 records that no COUNT was given, which keeps it apart from an explicit 0, accepted
        // here.
        c.abortCount = w.size() == 4 ? static_cast<int>(m) : -1;
      } else if (what == "DELAY") {
        char* end = nullptr;
        // Base 0 lets CODE be written in hexadecimal or octal too: "0x1F" is 31 and "010" is 8.
        // With the wrong number of words end stays null, but the size test below comes first and
        // stops it from being dereferenced.
        const unsigned long code = w.size() == 4 ? std::strtoul(w[2].c_str(), &end, 0) : 0;
        if (w.size() != 4 || end == w[2].c_str() || *end != 0 || code == 0 || code > 0xFFFFFF ||
            !count(w[3], 600000, &m))
          return fail("fault delay CODE MILLISECONDS");
        c.delays.emplace_back(static_cast<uint32_t>(code), static_cast<uint32_t>(m));
      } else if (what == "REFUSE-SIGNON" || what == "LONG-IDENTIFY" || what == "STRAY-SIGNON") {
        // These switches take no value: naming one turns it on, and no statement turns it off
        // again.
        if (w.size() != 2) return fail("fault " + w[1]);
        (what == "REFUSE-SIGNON" ? c.refuseSignOn : what == "LONG-IDENTIFY" ? c.longIdentify
                                                                           : c.straySignOn) = true;
      } else if (what == "PROXY-OPRC") {
        if (w.size() != 3 || !count(w[2], 65535, &n) || n == 0) return fail("fault proxy-oprc N: 1 to 65535");
        c.proxyOpRc = static_cast<uint16_t>(n);
      } else if (what == "DROP-AFTER-COMMITS") {
        if (w.size() != 3 || !count(w[2], 1000000, &n) || n == 0)
          return fail("fault drop-after-commits N: a count of transactions");
        c.dropAfterCommits = static_cast<int>(n);
      } else if (what == "BAD-OPTION-RECORD") {
        if (w.size() != 2) return fail("fault bad-option-record");
        c.badOptionRecord = true;
      } else if (what == "EXPIRE-PASSWORD") {
        if (w.size() != 3 || w[2].size() > 64) return fail("fault expire-password NODE");
        c.expirePasswords.push_back(upper(w[2]));
      } else if (what == "NO-THREAD") {
        if (w.size() != 3 || !count(w[2], 1000000, &n)) return fail("fault no-thread N: a count of connections");
        c.noThreadConnections = static_cast<int>(n);
      } else if (what == "NO-MEMORY") {
        if (w.size() != 3 || !count(w[2], 1000000, &n)) return fail("fault no-memory N: a count of connections");
        c.noMemoryConnections = static_cast<int>(n);
      } else if (what == "DROP-MID-QUERY") {
        if (w.size() < 3 || w.size() > 4 || !count(w[2], 1000000, &n) || n == 0 ||
            (w.size() == 4 && !count(w[3], 1000000, &m)))
          return fail("fault drop-mid-query N [COUNT]: a count of answers");
        c.dropMidQuery = static_cast<int>(n);
        c.dropMidQueryCount = w.size() == 4 ? static_cast<int>(m) : -1;
      } else if (what == "DROP-AFTER-OBJECTS") {
        if (w.size() < 3 || w.size() > 4 || !count(w[2], 1000000, &n) || n == 0 ||
            (w.size() == 4 && !count(w[3], 1000000, &m)))
          return fail("fault drop-after-objects N [COUNT]: a count of streamed objects");
        c.dropAfterObjects = static_cast<int>(n);
        c.dropAfterObjectsCount = w.size() == 4 ? static_cast<int>(m) : -1;
      } else if (what == "DATA-VERB-BYTES") {
        if (w.size() != 3 || !count(w[2], kDataVerbBytesMax, &n) || n == 0)
          return fail("fault data-verb-bytes N: from 1 to " + std::to_string(kDataVerbBytesMax));
        c.dataVerbBytes = static_cast<uint32_t>(n);
      } else if (what == "MOUNT-BEFORE") {
        if (w.size() != 3 || !count(w[2], 1000000, &n) || n == 0)
          return fail("fault mount-before N: the streamed object the mount request precedes");
        c.mountBefore = static_cast<int>(n);
      } else if (what == "END-OBJECT") {
        if (w.size() < 3 || w.size() > 4 || !count(w[2], 255, &n) || n == 0 ||
            (w.size() == 4 && (!count(w[3], 1000000, &m) || m == 0)))
          return fail("fault end-object REASON [N]: a reason from 1 to 255");
        c.endObjectReason = static_cast<uint8_t>(n);
        // Without N the first object is meant, so the default is 1 and an explicit 0 is refused.
        c.endObjectAt = w.size() == 4 ? static_cast<int>(m) : 1;
      } else if (what == "ABORT-OBJECT") {
        if (w.size() < 4 || w.size() > 5 || !count(w[3], 255, &n) || n == 0 ||
            (w.size() == 5 && (!count(w[4], 1000000, &m) || m == 0)))
          return fail("fault abort-object NAME REASON [COUNT]: a reason from 1 to 255");
        ConfigObjectAbort a;
        a.name = w[2];
        a.reason = static_cast<uint8_t>(n);
        a.count = w.size() == 5 ? static_cast<int>(m) : -1;
        c.objectAborts.push_back(a);
      } else if (what == "ABORT-DELETE") {
        char* end = nullptr;
        // Parsed as 64 bits rather than through count, whose long may be narrower than an object
        // id. An id of 0 is refused, which also covers the 0 set here for a wrong word count.
        const unsigned long long id = w.size() == 4 ? std::strtoull(w[2].c_str(), &end, 10) : 0;
        if (w.size() != 4 || end == w[2].c_str() || *end != 0 || id == 0 || !count(w[3], 255, &n) ||
            n == 0)
          return fail("fault abort-delete ID REASON: an object id and a reason from 1 to 255");
        c.deleteAborts.emplace_back(static_cast<uint64_t>(id), static_cast<uint8_t>(n));
      } else if (what == "DAMAGE-STORED") {
        if (w.size() < 3 || w.size() > 4 || (w.size() == 4 && !count(w[3], 2000000000, &m)))
          return fail("fault damage-stored NAME [OFFSET]");
        ConfigObjectDamage d;
        d.name = w[2];
        // -1 stands for an omitted OFFSET, because 0 is itself a valid offset.
        d.offset = w.size() == 4 ? m : -1;
        c.damages.push_back(d);
      } else if (what == "DISK-FULL") {
        if (w.size() != 3 || !count(w[2], 2000000000, &n))
          return fail("fault disk-full BYTES: the bytes the content store takes");
        c.diskFullAfter = n;
      } else if (what == "ABORT-QUERY") {
        if (w.size() < 4 || w.size() > 5 || !count(w[3], 255, &n) || n == 0 ||
            (w.size() == 5 && (!count(w[4], 1000000, &m) || m == 0)))
          return fail("fault abort-query NAME REASON [COUNT]: a reason from 1 to 255");
        ConfigObjectAbort a;
        a.name = w[2];
        a.reason = static_cast<uint8_t>(n);
        a.count = w.size() == 5 ? static_cast<int>(m) : -1;
        c.queryAborts.push_back(a);
      } else if (what == "DROP-AT-QUERY") {
        if (w.size() < 3 || w.size() > 4 || (w.size() == 4 && (!count(w[3], 1000000, &m) || m == 0)))
          return fail("fault drop-at-query NAME [COUNT]");
        ConfigObjectAbort a;
        a.name = w[2];
        // Defaults to 1, unlike the abort statements, which store -1 when COUNT is left out. No
        // reason is read, so that member keeps its initial value.
        a.count = w.size() == 4 ? static_cast<int>(m) : 1;
        c.queryDrops.push_back(a);
      } else if (what == "DROP-AT-OBJECT") {
        if (w.size() < 3 || w.size() > 4 || (w.size() == 4 && (!count(w[3], 1000000, &m) || m == 0)))
          return fail("fault drop-at-object NAME [COUNT]");
        ConfigObjectAbort a;
        a.name = w[2];
        a.count = w.size() == 4 ? static_cast<int>(m) : 1;
        c.objectDrops.push_back(a);
      } else if (what == "OBJECT-BYTES" || what == "OBJECT-SHORT" || what == "OBJECT-MISSING" ||
                 what == "OBJECT-ATTRIBUTES") {
        ConfigObjectFault d;
        // May be empty for now; each branch below checks its exact word count, so a fault without
        // a name is not stored.
        d.name = w.size() >= 3 ? w[2] : std::string();
        char* end = nullptr;
        // Like count, but for 64-bit values: the whole word must be consumed and the value be at
        // most most. *out is written even on refusal, which does no harm because d is then dropped
        // with the failed parse.
        const auto number = [&](const std::string& text, uint64_t most, uint64_t* out) {
          *out = std::strtoull(text.c_str(), &end, 10);
          return !text.empty() && end != text.c_str() && *end == 0 && *out <= most;
        };
        if (what == "OBJECT-BYTES") {
          d.kind = ConfigObjectFault::kBytes;
          bool ok = w.size() == 5 && number(w[3], uint64_t{1} << 40, &d.offset) && !w[4].empty() &&
                    w[4].size() % 2 == 0;
          // Reads the digits two at a time, so "0aFF" becomes the bytes 0x0A and 0xFF. The loop
          // ends at the first bad pair.
          for (size_t i = 0; ok && i < w[4].size(); i += 2) {
            const std::string pair = w[4].substr(i, 2);
            // Both characters are checked because strtoul alone would read "+1" as 1 and "zz" as 0
            // without complaint.
            ok = std::isxdigit(static_cast<unsigned char>(pair[0])) != 0 &&
                 std::isxdigit(static_cast<unsigned char>(pair[1])) != 0;
            d.bytes.push_back(static_cast<char>(std::strtoul(pair.c_str(), nullptr, 16)));
          }
          if (!ok) return fail("fault object-bytes NAME OFFSET HEX: an offset and an even count of hex digits");
        } else if (what == "OBJECT-SHORT") {
          d.kind = ConfigObjectFault::kShort;
          if (w.size() != 4 || !number(w[3], uint64_t{1} << 40, &d.length))
            return fail("fault object-short NAME LENGTH: the bytes of the object that read");
        } else if (what == "OBJECT-MISSING") {
          d.kind = ConfigObjectFault::kMissing;
          if (w.size() != 3) return fail("fault object-missing NAME");
        } else {
          d.kind = ConfigObjectFault::kAttributes;
          // This kind shares the length member with object-short, so kind decides how a reader
          // must take it.
          if (w.size() != 4 || !number(w[3], 65535, &d.length))
            return fail("fault object-attributes NAME LENGTH: the bytes of the block that are sent");
        }
        c.objectFaults.push_back(d);
      } else {
        return fail("fault drop-after|abort-txn|abort-object|abort-delete|drop-at-object|delay|"
                    "abort-query|drop-at-query|"
                    "damage-stored|disk-full|"
                    "bad-option-record|"
                    "expire-password|no-thread|drop-after-objects|data-verb-bytes|mount-before|"
                    "end-object|object-bytes|object-short|object-missing|object-attributes");
      }
    } else if (key == "MAXSESSIONS") {
      long n = 0;
      if (w.size() != 2 || !count(w[1], 100000, &n) || n == 0) return fail("maxsessions N: 1 to 100000");
      c.maxSessions = static_cast<int>(n);
    } else if (key == "COMMTIMEOUT") {
      long n = 0;
      // 0 is accepted here but refused for signontimeout below.
      if (w.size() != 2 || !count(w[1], 86400, &n)) return fail("commtimeout SECONDS: 0 to 86400");
      c.commTimeoutSeconds = static_cast<uint32_t>(n);
    } else if (key == "SIGNONTIMEOUT") {
      long n = 0;
      if (w.size() != 2 || !count(w[1], 86400, &n) || n == 0)
        return fail("signontimeout SECONDS: 1 to 86400");
      c.signOnTimeoutSeconds = static_cast<int>(n);
    } else if (key == "ARCHDELETE" || key == "BACKDELETE" || key == "RESTART-FROM-START" ||
               key == "REFUSEKNOWNFSADD" || key == "SUBFILEBACKUP") {
      // As above, a wrong word count becomes an empty v and is refused. RESTART-FROM-START is the
      // only key left for the last arm of the choice below, so a key added to this branch needs an
      // arm of its own.
      const std::string v = w.size() == 2 ? upper(w[1]) : "";
      if (v != "YES" && v != "NO") return fail(w[0] + " yes|no");
      (key == "ARCHDELETE"           ? c.archDelete
       : key == "BACKDELETE"         ? c.backDelete
       : key == "REFUSEKNOWNFSADD"   ? c.refuseKnownFsAdd
       : key == "SUBFILEBACKUP"      ? c.subfileBackup
                                     : c.restartFromStart) = v == "YES";
    } else if (key == "RESTOREINFO") {
      const std::string v = w.size() == 2 ? upper(w[1]) : "";
      if (v != "ONE" && v != "TWO") return fail("restoreinfo two|one");
      c.oneRestoreInfo = v == "ONE";
    } else if (key == "TXNGROUPLIMIT" || key == "RESTORESESSIONS") {
      long n = 0;
      // Both limits fit in 16 bits, so the casts below lose nothing.
      if (w.size() != 2 || !count(w[1], key == "TXNGROUPLIMIT" ? 65535 : 16, &n) || n == 0)
        return fail(w[0] + " N");
      if (key == "TXNGROUPLIMIT") c.txnGroupLimit = static_cast<uint16_t>(n);
      else c.restoreSessions = static_cast<uint16_t>(n);
    } else if (key == "PROXY") {
      if (w.size() != 3 || w[1].size() > 64 || w[2].size() > 64) return fail("proxy AGENT TARGET");
      c.proxies.emplace_back(upper(w[1]), upper(w[2]));
    } else if (key == "OPTION") {
      long id = 0;
      if (w.size() < 2 || !count(w[1], 0xFFFF, &id) || id == 0)
        return fail("option ID [forced] TEXT (ID from 1 to 65535)");
      ConfigOption o;
      o.id = static_cast<uint16_t>(id);
      size_t first = 2;
      // A text whose first word is "forced" is always taken as the flag, never as part of the
      // text.
      if (w.size() > 2 && upper(w[2]) == "FORCED") {
        o.forced = true;
        first = 3;
      }
      // The text as it stands on the line, blanks inside kept.
      if (first < w.size()) {
        size_t at = 0;
        // Steps past the leading words one after another, so that the search for the text starts
        // behind them. In "option 5 5" it leaves at at 8 and the text is found at 9; a search from
        // the start would hit the id at 7 and give "5 5".
        for (size_t i = 0; i < first; ++i) at = line.find(w[i], at) + w[i].size();
        const size_t from = line.find(w[first], at);
        // Cuts trailing blanks and a carriage return, which getline leaves on the line. The line
        // holds at least one word here, so the search succeeds.
        size_t to = line.find_last_not_of(" \t\r");
        o.text = line.substr(from, to + 1 - from);
      }
      if (o.text.size() > 4000) return fail("an option text of at most 4000 characters");
      c.options.push_back(o);
    } else if (key == "EVENTS") {
      if (w.size() < 2) return fail("events all|N... (N from 14000 to 14999)");
      // Starts from an empty vector, so a later events statement replaces an earlier one instead
      // of adding to it.
      c.eventVector.assign(kEventVectorBytes, '\0');
      for (size_t i = 1; i < w.size(); ++i) {
        long n = 0;
        // "all" counts only as the sole word; beside numbers it goes to count and is refused.
        if (w.size() == 2 && upper(w[1]) == "ALL") {
          c.eventVector.assign(kEventVectorBytes, '\xFF');
        } else if (!count(w[i], kLastEvent, &n) || n < static_cast<long>(kFirstEvent)) {
          return fail("events all|N... (N from 14000 to 14999)");
        } else {
          const unsigned bit = static_cast<unsigned>(n) - kFirstEvent;
          // Bits run from the high end of each byte. With the first event at 14000, as the message
          // has it, event 14010 is bit 10: byte 1, mask 0x80 >> 2 = 0x20.
          c.eventVector[bit / 8] = static_cast<char>(c.eventVector[bit / 8] | (0x80 >> (bit % 8)));
        }
      }
    } else if (key == "FUNCTION") {
      long bit = 0;
      const std::string v = w.size() == 3 ? upper(w[2]) : "";
      if (w.size() != 3 || !count(w[1], 127, &bit) || (v != "YES" && v != "NO"))
        return fail("function N yes|no (N from 0 to 127)");
      // Pairs are kept in file order, and repeated numbers are not merged.
      c.functions.emplace_back(static_cast<int>(bit), v == "YES");
    } else if (key == "DOMAIN" || key == "POLICYSET") {
      if (w.size() != 2 || w[1].size() > 30) return fail(w[0] + " NAME (at most 30 characters)");
      (key == "DOMAIN" ? c.domain : c.policySet) = upper(w[1]);
    } else if (key == "CLASS") {
      // "DEFAULT" is reserved because classByName takes it to mean the default class.
      if (w.size() < 2 || w[1].size() > 30 || upper(w[1]) == "DEFAULT")
        return fail("class NAME [default] [versions N] [deleted-versions N] [retain-extra D] "
                    "[retain-only D] [archive D] [frequency D] [mode M] [serialization S] "
                    "[destination POOL] [lanfree]");
      ConfigClass k;
      k.name = upper(w[1]);
      // Numbers follow file order. The class joins the list only after its whole line is accepted,
      // so the size is still that of the classes before it.
      k.number = static_cast<uint32_t>(c.classes.size() + 1);
      // Names are compared after folding, so "gold" and "Gold" clash.
      for (const ConfigClass& o : c.classes)
        if (o.name == k.name) return fail("class " + k.name + " given twice");
      // Flags use one word and continue; the other keywords also step over their value. In "class
      // gold versions 3 retain-extra 30", i is 2 for versions, moves to 3 for its value, and the
      // loop goes on at 4.
      for (size_t i = 2; i < w.size(); ++i) {
        const std::string a = upper(w[i]);
        if (a == "EVENT-BASED") {
          k.eventBased = true;
          continue;
        }
        if (a == "LANFREE") {
          k.lanFree = true;
          continue;
        }
        if (a == "DEFAULT") {
          // defaultGiven lives outside the line loop, so the check spans all class statements, not
          // just this one.
          if (defaultGiven) return fail("a second default class");
          defaultGiven = true;
          c.defaultClass = k.number;
          continue;
        }
        if (a == "MODE" || a == "SERIALIZATION" || a == "DESTINATION") {
          // A missing value becomes an empty string, which none of the three keywords accepts.
          const std::string v = i + 1 < w.size() ? upper(w[i + 1]) : "";
          if (a == "MODE" && (v == "MODIFIED" || v == "ABSOLUTE")) {
            k.mode = v == "MODIFIED" ? 1 : 2;
          } else if (a == "SERIALIZATION" && (v == "STATIC" || v == "SHRSTATIC" ||
                                               v == "SHRDYNAMIC" || v == "DYNAMIC")) {
            k.serialization = v == "STATIC" ? 1 : v == "SHRSTATIC" ? 2 : v == "SHRDYNAMIC" ? 3 : 4;
          } else if (a == "DESTINATION" && !v.empty() && v.size() <= 30) {
            k.destination = v;
          } else {
            return fail("class " + k.name + ": \"" + w[i] + "\" takes " +
                        (a == "MODE" ? "modified or absolute"
                         : a == "SERIALIZATION" ? "static, shrstatic, shrdynamic or dynamic"
                                                : "a pool name of at most 30 characters"));
          }
          ++i;
          continue;
        }
        long n = 0;
        // Picks the member to fill by keyword, so one range check and one store serve all six. An
        // unknown keyword gives null and ends in the same message as a bad number.
        uint16_t* slot = a == "FREQUENCY"          ? &k.frequency
                         : a == "VERSIONS"           ? &k.versionsExist
                         : a == "DELETED-VERSIONS" ? &k.versionsDeleted
                         : a == "RETAIN-EXTRA"     ? &k.retainExtra
                         : a == "RETAIN-ONLY"      ? &k.retainOnly
                         : a == "ARCHIVE"          ? &k.archiveDays
                                                   : nullptr;
        // The null and bounds tests must come before w[i + 1] is read. 0 is refused only for
        // versions and archive; the other four accept it. The limit of 9999 fits the 16-bit
        // members.
        if (slot == nullptr || i + 1 >= w.size() || !count(w[i + 1], 9999, &n) ||
            ((slot == &k.versionsExist || slot == &k.archiveDays) && n == 0))
          return fail("class " + k.name + ": \"" + w[i] + "\" takes a number");
        *slot = static_cast<uint16_t>(n);
        ++i;
      }
      c.classes.push_back(k);
    } else {
      return fail("unknown statement \"" + w[0] + "\"");
    }
  }
  // Runs after the last line, so the line number in this message is that of the last line read;
  // the class name tells which statement is meant.
  for (const ConfigClass& k : c.classes)
    if (k.eventBased && k.archiveDays == 0) return fail("class " + k.name + ": event-based needs archive D");
  // Gives classByNumber a class to fall back on when the text defines none.
  if (c.classes.empty()) c.classes.push_back(ConfigClass{"STANDARD", 1});
  *out = c;
  return 0;
}

// Returns 0 on success, -1 when the file is there but cannot be read, and otherwise the positive
// line number from parseConfig. Callers can thus tell a read failure from a bad statement by the
// sign.
int loadConfig(const std::string& dir, Config* out, std::string* message) {
  const std::string path = dir + "/" + kConfigFileName;
  std::string text;
  struct stat st {};
  // Having no configuration file is not an error: when stat fails, the caller gets a default
  // Config, replacing whatever *out held.
  if (host::fileSystem().stat(path, &st) != 0) {
    *out = Config{};
    return 0;
  }
  if (host::readFile(path, &text) != 0) {
    if (message != nullptr) *message = "cannot read " + path;
    return -1;
  }
  return parseConfig(text, out, message);
}

}  // namespace qelserver
