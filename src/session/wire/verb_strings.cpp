// String fields of verbs and the name helpers.
#include "session/wire/verb_strings.h"

#include <unicode/uchar.h>

#include <cstring>
#include <vector>

#include "common/string/code_pages.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "session/core/sess.h"
#include "session/wire/wire_charset.h"

// Converts text between the client's strings and the bytes of verb fields. The high half of a
// kind's entry in this table picks the character set and the low half tells whether the field may
// travel as tagged UTF-8. Inserting encodes wildcards in the caller's buffer, checks the size,
// then converts; extracting reverses the character conversion but leaves wildcards encoded. The
// slash helpers shift the delimiter between the high- and low-level name, and the rest upper-case
// names or give display names for codes.
const uint8_t fieldClassTable[FK_KINDS] = {0x14, 0x44, 0x44, 0x44, 0x14, 0x44,
                                           0x44, 0x44, 0x12, 0x12, 0x22, 0x42};
// Goes behind the UTF-8 text and counts in the field's length: 3 bytes of text make a field of 11.
const uint8_t UTF8_FIELD_TAG[UTF8_FIELD_TAG_LEN] = {0x01, 0xFF, 0xFE, 0x11, 0xFF, 0xFF, 0xFF, 0xFE};

namespace {

constexpr unsigned kUtf8CodePage = 65001;
constexpr int kCtCLAPI = 4;

bool taggable(int kind) { return kind >= 0 && kind < FK_KINDS && (fieldClassTable[kind] & 0x0F) == 4; }

// Only the high half of the entry counts here: 0x14 and 0x12 both give the server's set, 0x44 and
// 0x22 ASCII. The range check keeps an unknown kind from indexing past the table.
int classSet(int kind, int serverCharSet) {
  if (kind < 0 || kind >= FK_KINDS) return 0;
  switch (fieldClassTable[kind] & 0xF0) {
    case 0x10: return serverCharSet;
    case 0x20:
    case 0x40: return CS_ASCII;
    case 0x80: return EBCDIC;
    default: return 0;
  }
}

// The session-free counterpart of cuTargetCharSet: the switch stands in for the session's idType.
// It has no special case for FK_HL and FK_LL, which follow the table.
int targetNoSession(int kind, int kind10Switch, int serverCharSet) {
  if (kind == FK_NODE_AFTER && kind10Switch == 1) return classSet(FK_NODE, serverCharSet);
  return classSet(kind, serverCharSet);
}

size_t wideLen(const qsChar* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// The shared insert: text (already wildcard-encoded) to dest.
int insertWide(int kind, const qsChar* text, uint8_t* dest, size_t cap, uint16_t* outLength,
               int targetSet, int utf8Flag) {
  const size_t units = wideLen(text);
  // Three bytes per UTF-16 unit are enough for UTF-8, since a surrogate pair takes four bytes for
  // its two units.
  std::vector<char> tmp(3 * units + UTF8_FIELD_TAG_LEN + 1);
  const bool utf8 = utf8Flag == 1 && taggable(kind);
  long n = WideToCodePage(utf8 ? kUtf8CodePage : psGetAnsiCodePage(), text, tmp.data(), tmp.size());
  // *outLength keeps the 0 that both callers store before they call.
  if (n <= 0) return RC_OK;  // not convertible: the field stays empty
  size_t total = static_cast<size_t>(n) + (utf8 ? UTF8_FIELD_TAG_LEN : 0);
  // Checked before dest is touched, so a refused field writes nothing. The tag counts against the
  // capacity but not against CU_MAX_FIELD_BYTES: 10 bytes of UTF-8 text need a cap of 18.
  if (static_cast<size_t>(n) > CU_MAX_FIELD_BYTES || total > cap || total > 0xFFFF) {
    TRACE(TR_SESSION, "cuInsertStringField: a field of %u bytes does not fit %u bytes\n",
          static_cast<unsigned>(total), static_cast<unsigned>(cap));
    return RC_NAME_TOO_LONG;
  }
  std::memcpy(dest, tmp.data(), static_cast<size_t>(n));
  // Tagged text stays UTF-8 whatever the target set is; only the code-page form is converted, in
  // place in the verb.
  if (utf8) {
    std::memcpy(dest + n, UTF8_FIELD_TAG, UTF8_FIELD_TAG_LEN);
  } else {
    cuConvertCharSet(CS_ASCII, targetSet, dest, static_cast<size_t>(n));
  }
  *outLength = static_cast<uint16_t>(total);
  return RC_OK;
}

void applyWildcards(qsChar* source, int mode) {
  if (mode == CU_WILDCARDS_ENCODE) {
    cuEncodeWildcards(source);
  } else if (mode == CU_WILDCARDS_SELECTIVE) {
    cuSelectiveEncodePattern(source, static_cast<int>(wideLen(source)));
  }
}

// bytes (not terminated) of the client's code page, or UTF-8, to dest.
int decodeTo(const uint8_t* bytes, size_t n, unsigned codePage, qsChar* dest, size_t destChars) {
  // At least one character of room is needed for the terminator written below.
  if (destChars == 0) return RC_UNEXPECTED_VERB;
  auto* tmp = static_cast<char*>(memAlloc(n + 1, __FILE__, __LINE__));
  if (tmp == nullptr) return RC_NO_MEMORY;
  if (n != 0) std::memcpy(tmp, bytes, n);
  tmp[n] = '\0';
  // One wide character per input byte, plus the terminator, is the most the conversion can yield.
  std::vector<qsChar> wide(n + 1);
  long got = CodePageToWide(codePage, tmp, wide.data(), wide.size());
  memFree(tmp, __FILE__, __LINE__);
  // A failed conversion is treated as empty text and still answers RC_OK.
  if (got < 0) got = 0;
  // Equality is refused too, because the terminator needs a place: 10 characters need destChars of
  // 11.
  if (static_cast<size_t>(got) >= destChars) {
    TRACE(TR_SESSION, "cuExtractStringField: Invalid field(s) in a verb\n");
    dest[0] = 0;
    return RC_UNEXPECTED_VERB;
  }
  std::memcpy(dest, wide.data(), static_cast<size_t>(got) * sizeof(qsChar));
  dest[got] = 0;
  return RC_OK;
}

int extractWide(int kind, qsChar* dest, size_t destChars, uint8_t* field, uint16_t length,
                int targetSet, int utf8Flag, bool inPlace) {
  if (destChars == 0) return RC_UNEXPECTED_VERB;
  dest[0] = 0;
  if (length == 0) return RC_OK;
  // The same test as in insertWide. Both sides must agree on flag and kind, or the tag would be
  // read as text.
  if (utf8Flag == 1 && taggable(kind)) {
    size_t n = length;
    if (n < UTF8_FIELD_TAG_LEN) {
      TRACE(TR_SESSION, "Error in extractverb Length is less than tag\n");
    } else {
      n -= UTF8_FIELD_TAG_LEN;
    }
    // A field of exactly 8 bytes holds the tag alone and reads as empty text.
    if (n == 0) return RC_OK;
    return decodeTo(field, n, kUtf8CodePage, dest, destChars);
  }
  // This path overwrites the received verb's bytes with their ASCII form, so a field should be
  // read this way only once; a second read would convert converted bytes.
  if (inPlace) {
    cuConvertCharSet(targetSet, CS_ASCII, field, length);
    return decodeTo(field, length, psGetAnsiCodePage(), dest, destChars);
  }
  std::vector<uint8_t> copy(field, field + length);
  cuConvertCharSet(targetSet, CS_ASCII, copy.data(), length);
  return decodeTo(copy.data(), length, psGetAnsiCodePage(), dest, destChars);
}

int copyMb(char* dest, size_t destBytes, const uint8_t* bytes, size_t n) {
  if (destBytes == 0) return RC_UNEXPECTED_VERB;
  if (n >= destBytes) {
    dest[0] = '\0';
    TRACE(TR_SESSION, "cuExtractMBStringField: Invalid field(s) in a verb\n");
    return RC_UNEXPECTED_VERB;
  }
  if (n != 0) std::memcpy(dest, bytes, n);
  dest[n] = '\0';
  return RC_OK;
}

bool wideStartsWith(const qsChar* s, qsChar c) { return s[0] != 0 && s[0] == c; }

}  // namespace

int cuFieldCharSet(int kind, const Sess* sess) { return classSet(kind, sess->charSet); }

// High- and low-level names are ASCII whatever the table says. With idType 1 an FK_NODE_AFTER
// field takes the set of FK_NODE.
int cuTargetCharSet(int kind, const Sess* sess) {
  if (kind == FK_HL || kind == FK_LL) return CS_ASCII;
  if (kind == FK_NODE_AFTER && sess->idType == 1) return cuFieldCharSet(FK_NODE, sess);
  return cuFieldCharSet(kind, sess);
}

// Wildcard encoding changes source itself, which is why VerbBuilder passes a copy. The last
// parameter is ignored.
int cuInsertSessStringField(int kind, int wildcardMode, qsChar* source, uint8_t* dest,
                            size_t destCapacity, uint16_t* outLength, const Sess* sess,
                            int utf8Flag, int) {
  *outLength = 0;
  if (source == nullptr || source[0] == 0) return RC_OK;
  if (kind == FK_OWNER && sess->proxyActive == 1) return RC_OK;  // the owner travels empty
  applyWildcards(source, wildcardMode);
  return insertWide(kind, source, dest, destCapacity, outLength, cuTargetCharSet(kind, sess), utf8Flag);
}

// Lacks the proxyActive rule of cuInsertSessStringField, which would leave an owner empty; that is
// how VerbBuilder::owner can send "*" in such a session.
int cuInsertStringField(int kind, int wildcardFlag, qsChar* source, uint8_t* dest,
                        size_t destCapacity, uint16_t* outLength, int kind10Switch,
                        int serverCharSet, int utf8Flag) {
  *outLength = 0;
  if (source == nullptr || source[0] == 0) return RC_OK;
  // The flag runs opposite to what one might expect: 0 encodes, any other value leaves the text
  // alone.
  if (wildcardFlag == 0) cuEncodeWildcards(source);
  return insertWide(kind, source, dest, destCapacity, outLength,
                    targetNoSession(kind, kind10Switch, serverCharSet), utf8Flag);
}

// The source bytes are taken as they are, without a code-page conversion, and never get the UTF-8
// tag.
int cuInsertSessMBStringField(int kind, int wildcardMode, char* source, uint8_t* dest,
                              size_t destCapacity, uint16_t* outLength, const Sess* sess) {
  *outLength = 0;
  if (source == nullptr || source[0] == '\0') return RC_OK;
  if (kind == FK_OWNER && sess->proxyActive == 1) return RC_OK;
  if (wildcardMode == CU_WILDCARDS_ENCODE) {
    cuEncodeWildcardsMB(source);
  } else if (wildcardMode == CU_WILDCARDS_SELECTIVE) {
    cuSelectiveEncodePattern(source, static_cast<int>(std::strlen(source)));
  }
  const size_t n = std::strlen(source);
  if (n > CU_MAX_FIELD_BYTES || n > destCapacity || n > 0xFFFF) return RC_NAME_TOO_LONG;
  std::memcpy(dest, source, n);
  cuConvertCharSet(CS_ASCII, cuTargetCharSet(kind, sess), dest, n);
  *outLength = static_cast<uint16_t>(n);
  return RC_OK;
}

int cuExtractSessStringField(int kind, qsChar* dest, size_t destChars, uint8_t* field,
                             uint16_t length, const Sess* sess, int utf8Flag, int) {
  return extractWide(kind, dest, destChars, field, length, cuTargetCharSet(kind, sess), utf8Flag, true);
}

int cuExtractStringField(int kind, qsChar* dest, size_t destChars, const uint8_t* field,
                         uint16_t length, int kind10Switch, int serverCharSet, int utf8Flag) {
  return extractWide(kind, dest, destChars, const_cast<uint8_t*>(field), length,
                     targetNoSession(kind, kind10Switch, serverCharSet), utf8Flag, false);
}

int cuExtractSessMBStringField(int kind, char* dest, size_t destBytes, uint8_t* field,
                               uint16_t length, const Sess* sess) {
  if (destBytes == 0) return RC_UNEXPECTED_VERB;
  // A field that is too long leaves before the conversion, so the verb's bytes stay as received;
  // copyMb empties dest and answers the error.
  if (length >= destBytes) return copyMb(dest, destBytes, field, length);
  cuConvertCharSet(cuTargetCharSet(kind, sess), CS_ASCII, field, length);
  return copyMb(dest, destBytes, field, length);
}

int cuExtractMBStringField(int kind, char* dest, size_t destBytes, const uint8_t* field,
                           uint16_t length, int kind10Switch, int serverCharSet) {
  // The copy keeps the caller's field unchanged, and the extra byte keeps the request above zero
  // for an empty field.
  auto* tmp = static_cast<uint8_t*>(memAlloc(length + 1u, __FILE__, __LINE__));
  if (tmp == nullptr) return RC_NO_MEMORY;
  if (length != 0) std::memcpy(tmp, field, length);
  cuConvertCharSet(targetNoSession(kind, kind10Switch, serverCharSet), CS_ASCII, tmp, length);
  const int rc = copyMb(dest, destBytes, tmp, length);
  memFree(tmp, __FILE__, __LINE__);
  return rc;
}

void cuEncodeWildcards(qsChar* t) {
  for (; t != nullptr && *t != 0; ++t) {
    if (*t == u'*') *t = WIRE_MANY_WILDCARD;
    else if (*t == u'?') *t = WIRE_ONE_WILDCARD;
  }
}

void cuEncodeWildcardsMB(char* t) {
  for (; t != nullptr && *t != '\0'; ++t) {
    if (*t == '*') *t = static_cast<char>(WIRE_MANY_WILDCARD);
    else if (*t == '?') *t = static_cast<char>(WIRE_ONE_WILDCARD);
  }
}

void cuDecodeWildcards(qsChar* t) {
  for (; t != nullptr && *t != 0; ++t) {
    if (*t == WIRE_MANY_WILDCARD) *t = u'*';
    else if (*t == WIRE_ONE_WILDCARD) *t = u'?';
  }
}

namespace {

template <typename C>
void selective(C* t, int n) {
  if (t == nullptr || n < 1) return;
  // A final star is encoded only if it is the whole text or follows a backslash: "*" and "\*"
  // change, "a*" does not. Testing n == 1 first keeps t[n - 2] inside the text.
  if (t[n - 1] == C('*') && (n == 1 || t[n - 2] == C('\\'))) {
    // The other accepted ending is a star between two backslashes, as in "\*\", where only the
    // star is replaced.
    t[n - 1] = C(WIRE_MANY_WILDCARD);
  } else if (n > 2 && t[n - 1] == C('\\') && t[n - 2] == C('*') && t[n - 3] == C('\\')) {
    t[n - 2] = C(WIRE_MANY_WILDCARD);
  }
}

}  // namespace

void cuSelectiveEncodePattern(qsChar* text, int n) {
  TRACE(TR_SESSION, "cuSelectiveEncodePattern: pattern of %d characters\n", n);
  selective(text, n);
}

void cuSelectiveEncodePattern(char* text, int n) {
  TRACE(TR_SESSION, "cuSelectiveEncodePattern: pattern '%s', %d characters\n",
        text != nullptr ? text : "", n);
  selective(text, n);
}

// Makes the high-level name end with the delimiter and the low-level name start without it:
// "/home" and "/a.txt" become "/home/" and "a.txt". The caller's *ll is advanced, not its text
// moved, so afterwards it may no longer point at the start of its buffer.
int InsertSlashHack(qsChar* hl, size_t hlChars, qsChar** ll, qsChar delimiter, int clientType) {
  if (ll == nullptr || *ll == nullptr) {
    TRACE(TR_UNICODE, "ERROR: *llStrP == NULL in InsertSlashHack!\n");
    return RC_OK;
  }
  if ((*ll)[0] == 0) {
    TRACE(TR_UNICODE, "ERROR: **llStrP == NULL in InsertSlashHack!\n");
    return RC_OK;
  }
  const size_t n = wideLen(hl);
  // Client type 4 gets a delimiter even behind an existing one, so "/a/" becomes "/a//";
  // ExtractSlashHack then restores "/a/" by removing just one.
  const bool append = n == 0 || hl[n - 1] != delimiter || clientType == kCtCLAPI;
  // Room is checked before either name changes: "/home" has 5 characters and needs hlChars of 7
  // for delimiter and terminator.
  if (append && n + 2 > hlChars) return RC_NAME_TOO_LONG;
  if ((*ll)[0] == delimiter) {
    ++*ll;
  } else {
    TRACE(TR_UNICODE, "WARNING: InsertSlashHack missing dirDelimter, continuing...\n");
  }
  if (append) {
    hl[n] = delimiter;
    hl[n + 1] = 0;
  }
  return RC_OK;
}

// Takes the trailing delimiter off the high-level name and puts it before the low-level one:
// "/home/" and "a.txt" become "/home" and "/a.txt". Without a trailing delimiter both names stay
// as they are.
int ExtractSlashHack(qsChar* hl, qsChar* ll, size_t llChars, qsChar delimiter, int clientType) {
  const size_t n = wideLen(hl);
  if (n == 0) {
    TRACE(TR_UNICODE, "ERROR: hl is empty in ExtractSlashHack!\n");
    return RC_OK;
  }
  if (hl[n - 1] != delimiter) return RC_OK;
  const bool insert = !wideStartsWith(ll, delimiter) || clientType == kCtCLAPI;
  const size_t m = wideLen(ll);
  // Tested before hl is cut, so a failure leaves both names whole.
  if (insert && m + 2 > llChars) return RC_NAME_TOO_LONG;
  hl[n - 1] = 0;
  if (insert) {
    // The m + 1 characters include the terminator, and the ranges overlap, hence memmove.
    std::memmove(ll + 1, ll, (m + 1) * sizeof(qsChar));
    ll[0] = delimiter;
  }
  return RC_OK;
}

void cuUpperCaseChar(qsChar* ch) {
  const UChar32 c = *ch;
  // Both small sigmas map to the capital one. The final form, 0x03C2, would fail the round trip
  // below, as the capital lowers to 0x03C3.
  if (c == 0x03C2 || c == 0x03C3) {
    *ch = 0x03A3;
    return;
  }
  const UChar32 up = u_toupper(c);
  if (!u_islower(c) && up == c) return;
  if (up != c && up <= 0xFFFF && u_tolower(up) == c) *ch = static_cast<qsChar>(up);
}

void cuUpperCaseName(qsChar* text) {
  for (; text != nullptr && *text != 0; ++text) cuUpperCaseChar(text);
}

// Names of client type 4 and of case-sensitive file spaces keep their case. A null
// fsIsCaseSensitive counts as not case-sensitive, so the name is upper-cased.
void cuUpperCaseForServer(qsChar* text, int clientType, const int* fsIsCaseSensitive) {
  if (clientType == kCtCLAPI || text == nullptr || text[0] == 0) return;
  if (fsIsCaseSensitive != nullptr && *fsIsCaseSensitive != 0) return;
  cuUpperCaseName(text);
}

void cuObjectTypeName(qsChar* buffer, size_t chars, int type) {
  static const struct {
    int type;
    const char16_t* name;
  } kNames[] = {
      {1, u"FILE"},           {2, u"DIRECTORY"},         {4, u"VIRT VOLUME"},
      {5, u"NQR FILES+DIRS"}, {6, u"IMAGE"},             {7, u"BACKUPSET"},
      {8, u"FILESPACE"},      {9, u"DELTA"},             {10, u"BASE"},
      {11, u"GROUP LEADER"},  {12, u"GROUP MEMBER"},     {13, u"IMAGE BASE"},
      {14, u"IMAGE DELTA"},   {15, u"IMAGE VOL EXTENTS"}, {16, u"IMAGE VOL DATA"},
      {17, u"IMAGE OBF EXTENTS"}, {18, u"IMAGE OBF DATA"}, {20, u"GROUP BASE"},
      {21, u"GROUP DIFF"},    {22, u"GROUP LIST"},       {23, u"LOCAL DATA CONT"},
      {252, u"IMAGE MULTIPART"}, {254, u"WILDCARD"},     {255, u"QRY FILES+DIRS"},
  };
  if (buffer == nullptr || chars == 0) return;
  const char16_t* name = u"UNKNOWN";
  for (const auto& n : kNames)
    if (n.type == type) name = n.name;
  size_t i = 0;
  // Cuts a name that is too long and still terminates it: with chars of 5, "DIRECTORY" becomes
  // "DIRE".
  for (; i + 1 < chars && name[i] != 0; ++i) buffer[i] = name[i];
  buffer[i] = 0;
}

const char* cuCopyTypeName(int code) {
  switch (code) {
    case 1: return "ALL";
    case 10: return "ARCHIVE";
    case 11: return "BACKUP";
    case 12: return "ANYMATCH";
    case 13: return "DISASTERBACKUP";
    default: return "???";
  }
}

// Any code but 11 counts as archive here, while cuAccessRuleReposName takes any code but 10 as
// backup, so code 12 gets different answers from the two.
const char* cuObjectDelReposName(int code) { return code == 11 ? "REPOS_BACKUP" : "REPOS_ARCHIVE"; }

const char* cuAccessRuleReposName(int code) { return code == 10 ? "Archive" : "Backup"; }
