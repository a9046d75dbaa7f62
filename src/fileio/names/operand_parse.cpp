/*
 * Turns the text of a backup, destination or restore operand, or a full object name, into a
 * fileSpec record. The operand parsers complete a relative name with the current directory,
 * normalise the path, have the file-space parse divide it into a file-space name and a rest, and
 * split that rest into high-level and low-level name. A Parse object holds the records meanwhile,
 * and release() hands the result to the caller. Order matters in them: copyParts() sets the
 * record's delimiters before the rest is split by them, and setNames() stores the names after
 * that.
 */
#include "fileio/names/operand_parse.h"

#include <memory>
#include <string>
#include <vector>

#include "common/string/char_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_name_parts.h"
#include "fileio/names/fs_names.h"
#include "fileio/names/fs_rest_parse.h"
#include "fileio/names/fs_text.h"
#include "fileio/ops/fio_ops.h"
#include "fileio/volume/fs_case.h"
#include "fileio/volume/fs_messages.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/volume/fs_state.h"
#include "host/file_system.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "options/opt_block.h"

using fsText::of;

namespace {

// Owns the record and the parse record until the parse succeeds.
struct Parse {
  fileSpec* spec = nullptr;
  fsNameParts* parts = nullptr;
  // False for a record taken from a caller's pool: the destructor then leaves the record alone and
  // deletes just the parse record.
  bool ownPool = true;
  ~Parse() {
    if (parts != nullptr) fmDeleteFsNameParts(parts);
    if (spec != nullptr && ownPool) fmDeleteFileSpec(spec);
  }
  // Clearing spec keeps the destructor from deleting the record the caller now owns; the parse
  // record still goes with this object.
  fileSpec* release() {
    fileSpec* s = spec;
    spec = nullptr;
    return s;
  }
};

bool isWildcard(qsChar c) { return c == u'*' || c == u'?'; }

bool hasWildcard(const std::u16string& s) {
  for (qsChar c : s) {
    if (isWildcard(c)) return true;
  }
  return false;
}

// The operand is relative when it begins neither with '\' nor '{' and has
// no ':' in second place.
bool isRelative(const std::u16string& op) {
  // An empty operand does not count as relative, so no current directory is put before it.
  return !op.empty() && op[0] != u'\\' && op[0] != u'{' && !(op.size() > 1 && op[1] == u':');
}

// The current directory as a Windows name. 0, or the code its failure maps
// to: 102, 106, 109, 128, else 114 (also when no drive holds it).
int currentDirectory(std::u16string* out) {
  std::string linux;
  uint32_t err = host::currentDirectory(&linux);
  if (err == 0) {
    *out = host::volumes().toWindows(linux);
    // Callers put the delimiter in themselves, so a root such as "C:\" gives up its own: "C:" and
    // "a.txt" are joined to "C:\a.txt".
    if (!out->empty() && out->back() == u'\\') out->pop_back();
    return out->empty() ? RC_SYSTEM_ERROR_HIGH : RC_OK;
  }
  switch (err) {
    case host::kErrNotEnoughMemory: return RC_NO_MEMORY;
    case host::kErrAccessDenied: return RC_ACCESS_DENIED;
    case host::kErrInvalidParameter: return RC_INVALID_PARM;
    case host::kErrFilenameExceedRange: return 128;
    default: return RC_SYSTEM_ERROR_HIGH;
  }
}

// The last unescaped delimiter of s, npos when none.
size_t lastDelim(const std::u16string& s, qsChar delim, qsChar escape) {
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] != delim) continue;
    // With escape '^', the delimiter in "a^\b" belongs to the name and the search goes on to the
    // left; in "a^^\b" the escape is itself escaped and the delimiter counts. Escape 0 turns the
    // test off.
    if (escape != 0 && i > 0 && s[i - 1] == escape && !(i > 1 && s[i - 2] == escape)) continue;
    return i;
  }
  return std::u16string::npos;
}

// Splits rest into hl and ll at its last unescaped delimiter; without one,
// ll is the delimiter string and the whole rest.
void splitRest(const std::u16string& rest, qsChar delim, qsChar escape, std::u16string* hl,
               std::u16string* ll) {
  // The delimiter stays with ll: "\dir\a.txt" gives "\dir" and "\a.txt", while "\a.txt" gives an
  // empty hl. Either way ll holds at least the delimiter, which parseBackOperand() relies on.
  size_t at = lastDelim(rest, delim, escape);
  if (at == std::u16string::npos) {
    hl->clear();
    *ll = std::u16string(1, delim) + rest;
  } else {
    *hl = rest.substr(0, at);
    *ll = rest.substr(at);
  }
}

// The rules every parser applies to the low-level name: the delimiter
// alone means everything in the directory, and a last "*.*" is "*".
void fixLl(std::u16string* ll, qsChar delim) {
  if (*ll == std::u16string(1, delim)) *ll += u'*';
  // "\*.*" becomes "\*" and "\a*.**" becomes "\a*"; with anything but stars behind it, as in
  // "\*.*x", the text stays as it is.
  size_t at = ll->find(u"*.*");
  if (at != std::u16string::npos) {
    bool onlyStars = true;
    for (size_t i = at + 3; i < ll->size(); ++i) onlyStars = onlyStars && (*ll)[i] == u'*';
    if (onlyStars) ll->resize(at + 1);
  }
}

// Makes hl begin with the delimiter and drops one from its end, so "dir\" becomes "\dir". An empty
// hl gains a delimiter and loses it again, which leaves the root as empty text.
void fixHl(std::u16string* hl, qsChar delim) {
  if (hl->empty() || (*hl)[0] != delim) hl->insert(hl->begin(), delim);
  if (!hl->empty() && hl->back() == delim) hl->pop_back();
}

// These two types have a fixed low-level name that replaces whatever the operand gave, so this has
// to run after setNames().
void setTsaNames(fileSpec* spec) {
  if (spec->tsaType == 7) fmSetLl(spec, u"/BINDERY");
  if (spec->tsaType == 8) fmSetLl(spec, u"/Server Specific Info");
}

// The file-space facts of the parse record into the record.
int copyParts(fileSpec* spec, const fsNameParts* parts, bool withCase) {
  int rc = fmSetServerName(spec, parts->serverName);
  if (rc == RC_OK) rc = fmSetTargetService(spec, parts->targetService);
  if (rc != RC_OK) return rc;
  spec->tsaType = parts->tsaType;
  spec->nameType = parts->nameType;
  // The backup parse takes the flag here; the destination and restore parses pass false and set it
  // themselves further on.
  if (withCase) spec->bIsFSCaseSensitive = parts->bIsFSCaseSensitive;
  // The delimiters follow from nameType, so this must come after its assignment.
  fmSetDelimiters(spec, spec->nameType);
  rc = fmSetVolume(spec, parts->shareName);
  spec->connection = parts->connection;
  return rc;
}

// The drive and volume facts are copied only when each name was stored. A failure leaves the
// record partly filled, and the callers answer it by giving the record up.
int setNames(fileSpec* spec, const fsNameParts* parts, const std::u16string& fs,
             const std::u16string& hl, const std::u16string& ll) {
  int rc = fmSetFs(spec, fs.c_str());
  if (rc == RC_OK) rc = fmSetMacHfsFsName(spec, parts->macHfsFsName);
  if (rc == RC_OK) rc = fmSetHl(spec, hl.c_str());
  if (rc == RC_OK) rc = fmSetLl(spec, ll.c_str());
  if (rc != RC_OK) return rc;
  spec->driveLetter = parts->driveLetter;
  spec->bUncForm = parts->bUncForm;
  spec->bLocalFs = parts->bLocalFs;
  spec->bMountPoint = parts->bMountPoint;
  return RC_OK;
}

std::u16string text(const std::unique_ptr<qsChar[]>& buf) { return std::u16string(buf.get()); }

// Number of the leading components normalisation keeps: the drive, the
// share root or the braced file-space name.
size_t rootComponents(const std::vector<std::u16string>& comps, bool unc) {
  if (comps.empty()) return 0;
  if (unc) {
    // "\\?\UNC\server\share" has four fixed components; another "\\?\" name, such as "\\?\C:", has
    // two, and so has a plain "\\server\share".
    if (comps[0] == u"?") {
      if (comps.size() > 1 && fsText::equalNoCase(comps[1], u"UNC")) return 4;
      return 2;
    }
    return 2;
  }
  if (comps[0].size() >= 2 && comps[0][1] == u':') return 1;
  // A braced name may contain the delimiter: "{a\b}\dir" arrives as "{a", "b}" and "dir", and the
  // component with '}' makes the count 2. Without a closing brace nothing is fixed. The caller
  // passes no empty components, so the first character can be read.
  if (comps[0][0] == u'{') {
    for (size_t i = 0; i < comps.size(); ++i) {
      if (comps[i].find(u'}') != std::u16string::npos) return i + 1;
    }
  }
  return 0;
}

}  // namespace

// Splits the path at delim and rebuilds it behind its prefix, without empty and "." components and
// with ".." taking back the component before it. "C:\a\.\b\..\c\" keeps "C:", "a" and "c" and
// comes out as "C:\a\c\".
std::u16string parseNormalisePath(const std::u16string& path, qsChar delim) {
  if (path.empty()) return path;
  const bool trailing = path.back() == delim;
  size_t i = 0;
  bool unc = false;
  // Two leading delimiters have to go into the prefix, here and behind a brace or a brace and
  // quote. Left in the remainder they would vanish as empty components, and "\\server\share" would
  // no longer be a UNC name.
  if (path.size() >= 3 && path[0] == u'{' && path[1] == delim && path[2] == delim) {
    i = 3;
    unc = true;
  } else if (path.size() >= 4 && path[0] == u'{' && path[1] == u'"' && path[2] == delim &&
             path[3] == delim) {
    i = 4;
    unc = true;
  } else if (path.size() >= 2 && path[0] == delim && path[1] == delim) {
    i = 2;
    unc = true;
  }
  if (!unc && i < path.size() && path[i] == delim) ++i;
  const std::u16string prefix = path.substr(0, i);
  const std::u16string remainder = path.substr(i);
  if (remainder.empty()) return path;
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= remainder.size()) {
    size_t end = remainder.find(delim, start);
    if (end == std::u16string::npos) end = remainder.size();
    parts.push_back(remainder.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::u16string> raw;
  for (auto& p : parts) {
    if (!p.empty()) raw.push_back(p);
  }
  // Counted on the components as written, before any ".." is resolved, so that the root is known
  // when the loop starts removing.
  const size_t fixed = rootComponents(raw, unc);
  std::vector<std::u16string> kept;
  for (size_t k = 0; k < raw.size(); ++k) {
    const std::u16string& c = raw[k];
    if (k < fixed) {
      kept.push_back(c);
    } else if (c == u".") {
      // dropped
    } else if (c == u"..") {
      // Going up stops at the root: "C:\..\x" gives "C:\x", and "\\srv\share\..\x" gives
      // "\\srv\share\x".
      if (kept.size() > fixed) kept.pop_back();
    } else {
      kept.push_back(c);
    }
  }
  std::u16string out = prefix;
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += delim;
    out += kept[k];
  }
  // The final delimiter carries meaning: in the backup parse a rest ending in it yields a lone
  // delimiter as ll, which fixLl() widens to the whole directory. A result that already ends in
  // one gets no second: "\.\" becomes "\".
  if (trailing && (out.empty() || out.back() != delim)) out += delim;
  return out;
}

// Writing over the input works because the result is never longer: components are only dropped,
// and a delimiter is put at the end only where the input had one.
void parseNormalisePath(qsChar* path, qsChar delim) {
  if (path == nullptr) return;
  std::u16string out = parseNormalisePath(std::u16string(path), delim);
  std::char_traits<char16_t>::copy(path, out.c_str(), out.size() + 1);
}

// Iterates over a path with its place kept in state. A call with a path loads it and returns null;
// each later call with null returns the next component, delimiter in front, until null marks the
// end. The first character is taken as the delimiter, so "\a\b" gives "\a" and then "\b".
const qsChar* parsePath(parsePathState* state, const qsChar* path) {
  if (path != nullptr || !state->started) {
    TRACEW(TR_FS, u"parsePath: path: '%s'\n", path ? path : u"Null");
    state->path = of(path);
    state->started = true;
    state->delim = state->path.empty() ? 0 : state->path[0];
    state->cursor = state->path.empty() ? 0 : 1;
    return nullptr;
  }
  const std::u16string& p = state->path;
  if (p.empty() || state->cursor >= p.size()) return nullptr;
  state->component.assign(1, state->delim);
  size_t i = state->cursor;
  while (i < p.size()) {
    if (p[i] == state->delim) break;
    // An escaped delimiter does not end the component. Both characters are kept, so the component
    // has the spelling it has in the path.
    if (state->escape != 0 && p[i] == state->escape && i + 1 < p.size() &&
        p[i + 1] == state->delim) {
      state->component += p[i];
      state->component += p[i + 1];
      i += 2;
      continue;
    }
    state->component += p[i];
    ++i;
  }
  state->cursor = i + 1;
  TRACEW(TR_FS, u"parsePath: Returning '%s'\n", state->component.c_str());
  // The text belongs to state and is overwritten by the next call.
  return state->component.c_str();
}

// Expects the name without its leading "\\". With restPos, "SRV\Data\dir" gives "srv", "data" and
// 8, the place of the '\' before "dir"; without it everything behind the server, "data\dir",
// becomes the share. A text with no '\' is all server, and the position is its end.
void parseSplitUncName(const qsChar* text, std::u16string* server, std::u16string* share,
                       size_t* restPos) {
  server->clear();
  share->clear();
  std::u16string t = of(text);
  size_t sep = t.find(u'\\');
  *server = fsText::lower(t.substr(0, sep));
  if (restPos != nullptr) *restPos = t.size();
  if (sep == std::u16string::npos) return;
  if (restPos == nullptr) {
    *share = fsText::lower(t.substr(sep + 1));
    return;
  }
  size_t end = t.find(u'\\', sep + 1);
  if (end == std::u16string::npos) end = t.size();
  *share = fsText::lower(t.substr(sep + 1, end - sep - 1));
  *restPos = end;
}

// The match must cover the whole name and goes by the given lengths, so neither text needs a
// terminator. An empty name fits only an empty pattern or one made up of the many-character
// wildcard.
int parseMatchPattern(const qsChar* name, size_t nameLen, const qsChar* pattern,
                      size_t patternLen, qsChar many, qsChar one, int ignoreCase) {
  auto same = [&](qsChar a, qsChar b) {
    return a == b || (ignoreCase && CharToUpper(a) == CharToUpper(b));
  };
  // Greedy match that returns to the last many-character wildcard on a
  // mismatch: the first success of the recursive definition, found in at
  // most nameLen * patternLen steps.
  size_t n = 0, p = 0;
  size_t starP = SIZE_MAX, starN = 0;
  while (n < nameLen) {
    if (p < patternLen && pattern[p] == many) {
      while (p < patternLen && pattern[p] == many) ++p;
      // A wildcard at the end of the pattern takes whatever is left of the name.
      if (p == patternLen) return 1;
      starP = p;
      starN = n;
    } else if (p < patternLen && (pattern[p] == one || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starP != SIZE_MAX) {
      // Lets the last wildcard swallow one more character and tries again behind it. For "aab"
      // against "*ab", the first try fails at the second 'a'; the restart at position 1 then
      // matches "ab".
      p = starP;
      n = ++starN;
    } else {
      return 0;
    }
  }
  while (p < patternLen && pattern[p] == many) ++p;
  // Wildcards left over may match nothing, so "ab" fits "ab*"; any other remainder, as in "abc",
  // means the name ended too early.
  return p == patternLen ? 1 : 0;
}

fileSpec* parseBackOperand(const qsChar* operand, int* rc, int bParseLite) {
  int dummy = 0;
  if (rc == nullptr) rc = &dummy;
  *rc = RC_OK;
  TRACEW(TR_FS, u"%hs(): enter with operand '%s'; bParseLite = '%hs'\n", "parseBackOperand",
         operand ? operand : u"", bParseLite ? "YES" : "NO");
  Parse parse;
  parse.spec = fmNewFileSpec(static_cast<const qsChar*>(nullptr), nullptr, nullptr);
  parse.parts = fmNewFsNameParts(nullptr);
  if (parse.spec == nullptr || parse.parts == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  fileSpec* spec = parse.spec;
  fsNameParts* parts = parse.parts;
  std::u16string op = of(operand);
  if (isRelative(op)) {
    std::u16string cwd;
    if ((*rc = currentDirectory(&cwd)) != RC_OK) return nullptr;
    if (op.size() + 1 + cwd.size() > PARSE_MAX_PATH) {
      *rc = 128;
      return nullptr;
    }
    op = cwd + u"\\" + op;
  }
  // Dots are resolved before the file-space parse, so a ".." has already been applied when the
  // name is divided into file space and rest.
  op = parseNormalisePath(op, parts->dirDelim);
  if (op.size() > PARSE_MAX_PATH) {
    *rc = 128;
    return nullptr;
  }
  std::unique_ptr<qsChar[]> canonical(new qsChar[FM_CANONICAL_CHARS]);
  std::unique_ptr<qsChar[]> restBuf(new qsChar[FM_CANONICAL_CHARS]);
  int prc = psParseFsName(op.c_str(), canonical.get(), restBuf.get(), parts);
  // The first pass leaves its findings in parts. When they show a dotted name type or no tsaType,
  // the operand is parsed once more with parts in that state and into the same buffers.
  if (prc == RC_OK && (parts->nameType == FM_NAMETYPE_DOTTED || parts->tsaType == 0)) {
    prc = psParseFsName(op.c_str(), canonical.get(), restBuf.get(), parts);
  }
  if (prc != RC_OK) {
    *rc = prc;
    return nullptr;
  }
  std::u16string fs = text(canonical), rest = text(restBuf);
  if (rest.size() > PARSE_MAX_PATH) {
    *rc = 128;
    return nullptr;
  }
  if ((*rc = copyParts(spec, parts, true)) != RC_OK) return nullptr;
  const qsChar delim = spec->dirDelim;
  const qsChar escape = spec->bEscapedDelims ? spec->escapeChar : 0;
  std::u16string hl, ll;
  splitRest(rest, delim, escape, &hl, &ll);
  // The limit counts the name without its delimiter. The subtraction cannot wrap, since
  // splitRest() leaves at least the delimiter in ll.
  if (ll.size() - 1 > PARSE_MAX_OBJECT_NAME) {
    *rc = RC_NAME_TOO_LONG;
    return nullptr;
  }
  // The prefix "\\?\" contains a '?' of its own, which would make each such name fail the wildcard
  // test with 135.
  std::u16string tested = fsText::startsWithNoCase(fs, u"\\\\?\\") ? fs.substr(4) : fs;
  if (hasWildcard(tested)) {
    *rc = 135;
    return nullptr;
  }
  if (fs == std::u16string(spec->dirDelimStr)) fs.clear();
  fixHl(&hl, delim);
  fixLl(&ll, delim);
  if ((*rc = setNames(spec, parts, fs, hl, ll)) != RC_OK) return nullptr;
  // The light parse skips the look-ups on the volume, here and in fioStatFS() below, and keeps the
  // case flag that copyParts() took from the parse.
  if (!bParseLite) {
    // Names on a volume that compares them by case are taken as written;
    // elsewhere they get the case they have on disk.
    spec->bIsFSCaseSensitive = fioVolumeIsCaseSensitive(spec);
    if (spec->bIsFSCaseSensitive == 0) {
      fioPathCase(spec);
      fioNameCase(spec);
    }
  }
  setTsaNames(spec);
  TRACE(TR_FS, "ParseBackOperand fileSpec:\n");
  fmPrintFileSpec(spec);
  if (bParseLite) {
    spec->fsBasicType = 0xFFFF;
    return parse.release();
  }
  std::unique_ptr<fsStatInfo> stats(new fsStatInfo());
  int src = fioStatFS(spec, stats.get());
  if (src == RC_OK) {
    spec->fsBasicType = stats->basicType;
  } else {
    // A failed look-up does not fail the parse: the type is noted as unknown and the record is
    // still returned. Of the failure codes only 124 reaches the caller, who can thus receive a
    // record together with a non-zero *rc.
    spec->fsBasicType = 0xFFFF;
    TRACEW(TR_FS, u"parseBackOperand(): type of the file system(%s) is unknown!\n", spec->fs);
    if (src == 124) *rc = 124;
  }
  return parse.release();
}

// Takes the name as complete: no current directory is added, nothing is normalised and no escape
// is heeded. The rest is split with the delimiter a new record starts with, as copyParts() is not
// called here. Failures show only as null.
fileSpec* parseFullQName(const qsChar* name) {
  TRACEW(TR_FS, u"Enter parseFullQName with %s\n", name ? name : u"");
  Parse parse;
  parse.spec = fmNewFileSpec(static_cast<const qsChar*>(nullptr), nullptr, nullptr);
  parse.parts = fmNewFsNameParts(nullptr);
  if (parse.spec == nullptr || parse.parts == nullptr) return nullptr;
  std::unique_ptr<qsChar[]> canonical(new qsChar[FM_CANONICAL_CHARS]);
  std::unique_ptr<qsChar[]> restBuf(new qsChar[FM_CANONICAL_CHARS]);
  if (psParseFsName(of(name).c_str(), canonical.get(), restBuf.get(), parse.parts) != RC_OK) {
    return nullptr;
  }
  fileSpec* spec = parse.spec;
  const qsChar delim = spec->dirDelim;
  std::u16string hl, ll;
  splitRest(text(restBuf), delim, 0, &hl, &ll);
  if (ll.size() > PARSE_MAX_LL) return nullptr;
  if (setNames(spec, parse.parts, text(canonical), hl, ll) != RC_OK) return nullptr;
  if (fmSetVolume(spec, parse.parts->shareName) != RC_OK) return nullptr;
  TRACE(TR_FS, "ParseBackOperand fileSpec:\n");
  fmPrintFileSpec(spec);
  return parse.release();
}

fileSpec* parseDestOperand(const parseDestDescription* dest, const qsChar* operand, int pool) {
  TRACEW(TR_FS, u"parseDestOperand: enter with '%s'\n", operand ? operand : u"");
  Parse parse;
  parse.ownPool = pool == -1;
  parse.spec = pool == -1 ? fmNewFileSpec(static_cast<const qsChar*>(nullptr), nullptr, nullptr)
                          : fmMPNewFileSpec(pool, nullptr, nullptr, nullptr, nullptr);
  if (parse.spec == nullptr || dest == nullptr) return nullptr;
  fileSpec* spec = parse.spec;
  std::u16string op = of(operand);
  if (op.size() > PARSE_MAX_DEST_OPERAND) {
    trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_NAME_TOO_LONG, op.substr(0, 64).c_str());
    return nullptr;
  }
  // Wildcards are refused in a destination. Names beginning with "\\?\Volume" are exempt from the
  // test because the prefix itself contains '?'.
  if (!fsText::startsWithNoCase(op, u"\\\\?\\Volume") && hasWildcard(op)) return nullptr;
  parse.parts = fmNewFsNameParts(spec->fs);
  if (parse.parts == nullptr) return nullptr;
  fsNameParts* parts = parse.parts;
  parts->nameType = dest->nameType;
  int clientType = 0;
  fsText::clientType(&clientType);
  const qsChar delim = parts->dirDelim;
  // This is not isRelative(): it goes by the parse record's delimiter and makes no exception for
  // '{'. Without an option block clientType stays 0, so the current directory is added then too.
  if (clientType != 7 && clientType != 12 && !op.empty() && op[0] != delim &&
      !(op.size() > 1 && op[1] == u':')) {
    std::u16string cwd;
    if (currentDirectory(&cwd) != RC_OK) return nullptr;
    op = cwd + parts->dirDelimStr + op;
  }
  op = parseNormalisePath(op, delim);
  std::unique_ptr<qsChar[]> canonical(new qsChar[FM_CANONICAL_CHARS]);
  std::unique_ptr<qsChar[]> restBuf(new qsChar[FM_CANONICAL_CHARS]);
  if (psParseFsName(op.c_str(), canonical.get(), restBuf.get(), parts) != RC_OK) return nullptr;
  if (copyParts(spec, parts, false) != RC_OK) return nullptr;
  // copyParts() has just stored the parse's nameType; the destination's own replaces it, while the
  // delimiters set from the parse's type stay.
  spec->nameType = dest->nameType;
  spec->auxValue3 = dest->auxValue3;
  std::u16string fs = text(canonical), hl, ll;
  splitRest(text(restBuf), spec->dirDelim, 0, &hl, &ll);
  if (ll.size() > PARSE_MAX_LL) return nullptr;
  // Only the file-space name comes from the current directory. Its rest goes into a separate
  // buffer and is dropped, since hl and ll are already taken from the operand. If this fails as
  // well, fs stays empty and the parse goes on.
  if (fs.empty()) {
    // No file space named: the one of the current directory.
    std::u16string cwd;
    std::unique_ptr<qsChar[]> cwdRest(new qsChar[FM_CANONICAL_CHARS]);
    if (currentDirectory(&cwd) == RC_OK &&
        psParseFsName(cwd.c_str(), canonical.get(), cwdRest.get(), parts) == RC_OK) {
      fs = text(canonical);
    }
  }
  // No fixLl() follows as in the backup and restore parses, so a destination ending in the
  // delimiter keeps it bare as ll and does not become "\*".
  fixHl(&hl, spec->dirDelim);
  // Every directory at most 254 characters behind its delimiter.
  bool tooLong = hl.size() >= PARSE_COMPONENT_CHARS;
  parsePathState iter;
  // After fixHl() a non-empty hl begins with the delimiter, which is where parsePath() learns it.
  // An empty hl yields no components.
  parsePath(&iter, hl.c_str());
  for (const qsChar* c = parsePath(&iter, nullptr); !tooLong && c != nullptr;
       c = parsePath(&iter, nullptr)) {
    tooLong = std::char_traits<char16_t>::length(c) > PARSE_MAX_DEST_COMPONENT;
  }
  if (tooLong) {
    trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_NAME_TOO_LONG, hl.substr(0, 64).c_str());
    return nullptr;
  }
  if (setNames(spec, parts, fs, hl, ll) != RC_OK) return nullptr;
  // Read from parts only here, after the current directory may have been parsed into it.
  spec->bIsFSCaseSensitive = parts->bIsFSCaseSensitive;
  setTsaNames(spec);
  spec->bDestOperand = 1;
  TRACE(TR_FS, "ParseDestOperand fileSpec:\n");
  fmPrintFileSpec(spec);
  return parse.release();
}

fileSpec* parseDestOperandDefault(const parseDestDescription* dest, const qsChar* operand) {
  return parseDestOperand(dest, operand, -1);
}

fileSpec* parseRestOperand(const qsChar* operand, const qsChar* filter, qsChar* fsNameOut,
                           psFsTable* table, void* loadArg, int pool, int loadFlag, int* rc) {
  int dummy = 0;
  if (rc == nullptr) rc = &dummy;
  *rc = RC_OK;
  TRACEW(TR_RESTORE, u"parseRestOperand: enter with '%s'\n", operand ? operand : u"");
  Parse parse;
  parse.ownPool = pool == -1;
  parse.spec = pool == -1 ? fmNewFileSpec(static_cast<const qsChar*>(nullptr), nullptr, nullptr)
                          : fmMPNewFileSpec(pool, nullptr, nullptr, nullptr, nullptr);
  parse.parts = fmNewFsNameParts(nullptr);
  if (parse.spec == nullptr || parse.parts == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  fileSpec* spec = parse.spec;
  fsNameParts* parts = parse.parts;
  std::u16string op = of(operand);
  std::u16string cwd;
  // The directory is read for each operand, but a failure counts only for a relative one;
  // otherwise *rc is cleared again and the parse goes on.
  if ((*rc = currentDirectory(&cwd)) != RC_OK && isRelative(op)) return nullptr;
  *rc = RC_OK;
  // Both system names are tested before isRelative(), which would take "systemobject" for a file
  // in the current directory. Whatever follows the tested letters is dropped.
  if (fsText::startsWithNoCase(op, u"SYSTEMO") && op.size() >= 7) {
    op = u"SYSTEM OBJECT";
    spec->bNoResolve = 1;
  } else if (fsText::startsWithNoCase(op, u"SYSTEMST") && op.size() >= 8) {
    std::unique_ptr<qsChar[]> name(new qsChar[PS_UNC_NAME_CHARS]);
    if ((*rc = psGetSystemStateFsName(name.get())) != RC_OK) return nullptr;
    op = name.get();
    spec->bNoResolve = 1;
  } else if (isRelative(op)) {
    op = cwd + u"\\" + op;
  }
  // Names with this part skip normalising, which would collapse doubled delimiters; the test for a
  // second '\' in rest further down looks for one.
  const bool systemState = op.find(u"\\SystemState\\NULL\\") != std::u16string::npos;
  if (!systemState) op = parseNormalisePath(op, parts->dirDelim);
  std::unique_ptr<qsChar[]> fsName(new qsChar[PARSE_COMPONENT_CHARS]);
  std::unique_ptr<qsChar[]> canonical(new qsChar[FM_CANONICAL_CHARS]);
  std::unique_ptr<qsChar[]> restBuf(new qsChar[FM_CANONICAL_CHARS]);
  int prc = psParseRestFsName(parts, loadArg, table, filter, op.c_str(), fsName.get(),
                              canonical.get(), restBuf.get(), &loadFlag);
  if (prc != RC_OK) {
    *rc = prc;
    return nullptr;
  }
  // A table that already has entries needs no load, so the flag is cleared before the second pass
  // and before the load below can act on it.
  if (table != nullptr && table->hasEntries != nullptr && table->hasEntries(table->context)) {
    loadFlag = 0;
  }
  // A second pass as in parseBackOperand(), except that a missing tsaType calls for it only when a
  // nameType was found.
  if (parts->nameType == FM_NAMETYPE_DOTTED || (parts->tsaType == 0 && parts->nameType != 0)) {
    prc = psParseRestFsName(parts, loadArg, table, filter, op.c_str(), fsName.get(),
                            canonical.get(), restBuf.get(), &loadFlag);
    if (prc != RC_OK) {
      *rc = prc;
      return nullptr;
    }
  }
  // The caller's buffer must hold PARSE_COMPONENT_CHARS characters. It is filled before the later
  // checks, so it can be set even when null is returned.
  if (fsNameOut != nullptr) fsText::copyOut(fsNameOut, PARSE_COMPONENT_CHARS, text(fsName));
  if ((*rc = copyParts(spec, parts, false)) != RC_OK) return nullptr;
  spec->bIsFSCaseSensitive =
      parts->tsaType != 0 ? parts->bIsFSCaseSensitive : fmIsNameCaseSensitive(spec);
  spec->auxValue3 = parts->auxValue3;
  spec->nameMode = parts->nameMode;
  const qsChar delim = spec->dirDelim;
  const qsChar escape = spec->bEscapedDelims ? spec->escapeChar : 0;
  std::u16string fs = text(fsName), rest = text(restBuf), hl, ll;
  // An operand that names just a file space has no rest: the table is not searched here, and hl
  // and ll stay empty.
  if (!rest.empty()) {
    if (loadFlag == 1 && table != nullptr && table->load != nullptr) {
      if ((*rc = table->load(table->context, filter, loadArg)) != RC_OK) return nullptr;
    }
    std::u16string stored;
    uint32_t id = 0;
    uint8_t group = 0;
    qsChar letter = 0;
    if (table != nullptr && table->find != nullptr &&
        table->find(table->context, fs, &stored, &id, &group, &letter)) {
      spec->fsID = id;
      spec->groupFlag = group;
      spec->bIsFSCaseSensitive = fioFsIsCaseSensitive();
    } else {
      // A file space missing from the table is no error at this point; the record goes on with
      // zeros.
      spec->fsID = 0;
      spec->groupFlag = 0;
    }
    // From here on a refusal returns null with *rc still 0, so callers have to test the pointer
    // and not only the code.
    if (hasWildcard(fs)) return nullptr;
    if (rest[0] != delim) rest.insert(rest.begin(), delim);
    if (rest.size() + fs.size() > 8192) return nullptr;
    // "\dir\" thus means the directory itself, with empty hl and ll "\dir". A lone delimiter is
    // left alone and becomes "\*" in fixLl().
    if (rest.size() > 1 && rest.back() == delim) rest.pop_back();
    splitRest(rest, delim, escape, &hl, &ll);
    if (ll.size() > PARSE_MAX_LL) return nullptr;
    fixLl(&ll, delim);
    // Moves the whole path into hl, closes it with '|' and asks for everything below: "\\a\b" is
    // split into "\\a" and "\b" and ends as hl "\\a\b|" and ll "\*". A rest that already has a '|'
    // is left as split.
    if (systemState && rest.size() > 1 && rest[1] == u'\\' &&
        rest.find(u'|') == std::u16string::npos && ll != u"\\*") {
      hl += ll;
      ll = u"\\*";
      hl += u"|";
    }
  }
  if (setNames(spec, parts, fs, hl, ll) != RC_OK) return nullptr;
  spec->bIsMacHfsFS = parts->bIsMacHfsFS;
  setTsaNames(spec);
  TRACE(TR_RESTORE, "parseRestOperand fileSpec:\n");
  fmPrintFileSpec(spec);
  return parse.release();
}

fileSpec* parseRestOperandDefault(const qsChar* operand, const qsChar* filter, qsChar* fsNameOut,
                                  psFsTable* table, void* loadArg) {
  // Pool -1 makes the record one of its own, loadFlag 1 permits the table's load, and without an
  // rc a failure shows only as null.
  return parseRestOperand(operand, filter, fsNameOut, table, loadArg, -1, 1, nullptr);
}
