/*
 * Turns the values of the domain statements into lists of file space names. Each handler runs its
 * value through eachToken, which prepares the text once and hands over one token at a time;
 * keywords set bits or expand to the local file spaces, and other names become nodes through
 * optAddDomainEntry. In the DOMAIN list, named paths go ahead of the local ones: domainMarker is
 * the last path placed that way and insertAtMarker a request for one insertion. With recordFlag 0,
 * tokens are checked but no list changes.
 */
#include "options/opt_domain.h"

#include <cstring>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/string/str_funcs.h"
#include "common/string/str_limits.h"
#include "common/string/strutils.h"
#include "common/string/text_parse.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "options/opt_fs_services.h"
#include "options/opt_handlers.h"
#include "options/opt_text.h"
#include "options/opt_value.h"
#include "platform/drive_names.h"
#include "platform/os_version.h"

namespace {

// Without a source, ALL-LOCAL still empties the part of the list it would refill, adds nothing and
// reports no error.
optLocalFileSpaceSource gLocalSource = nullptr;
optUniversalPathFn gUniversalPath = nullptr;

bool findEqual(const optListNode* head, const qsChar* text) {
  for (const optListNode* n = head; n != nullptr; n = n->next)
    if (n->text != nullptr && strStrCmpFS(n->text, text) == 0) return true;
  return false;
}

// The prelude of every domain handler: the value made ready for tokens.
int prelude(const char* handler, char* value, uint8_t sourceByte,
            std::string* out) {
  if (value == nullptr || value[0] == '\0') return RC_INVALID_PARM;
  TRACE(TR_CONFIG, "Entering %s(), source = %d\n", handler, sourceByte);
  std::string v = value;
  // The outer quotes must go before the commas are blanked: "c:,d:" becomes c: d: and so two
  // tokens, while inside quotes the comma would be kept. The length test stops a lone quote
  // character from counting as its own pair.
  if (sourceByte == OPT_SRC_APPL && v.size() >= 2 &&
      (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  optCommasToBlanks(v.data());
  *out = v;
  return RC_OK;
}

// Next quoted token; *done at the end. 402 for an unbalanced quote, 400
// for a token too long.
int nextToken(const char** cursor, std::string* token, bool* done) {
  char buf[qstr::kMaxTokenChars + 1];
  int rc = qsGetQuotedToken(cursor, buf);
  if (rc == RC_UNBALANCED_QUOTE) return RC_OPT_UNMATCHED_QUOTE;
  if (rc != RC_OK) return RC_OPT_INVALID;
  *done = buf[0] == '\0';
  *token = buf;
  if (host::toUtf16(*token).size() > OPT_DOMAIN_TOKEN_CHARS)
    return RC_OPT_INVALID;
  return RC_OK;
}

int universal(const std::string& token, std::u16string* out) {
  // The replaceable function is given no size, so it must write at most OPT_UNIVERSAL_PATH_BYTES
  // bytes, terminator included.
  std::string dest(OPT_UNIVERSAL_PATH_BYTES, '\0');
  int rc = gUniversalPath ? gUniversalPath(token.c_str(), dest.data())
                          : psGetUniversalPath(token.c_str(), dest.data(), dest.size());
  if (rc != RC_OK) return rc;
  dest.resize(std::strlen(dest.c_str()));
  *out = host::toUtf16(dest);
  return RC_OK;
}

int add(optStruct* opt, const std::u16string& text, optListNode** head) {
  return optAddDomainEntry(opt, text.c_str(), head) ? RC_OK : RC_NO_MEMORY;
}

// Runs fn over every token of a domain statement's value; the first non-zero
// rc (of the prelude, the tokenizer or fn) ends the walk and is answered.
template <typename Fn>
int eachToken(const char* handler, char* value, uint8_t sourceByte, Fn fn) {
  std::string v;
  int rc = prelude(handler, value, sourceByte, &v);
  const char* cursor = v.c_str();
  while (rc == RC_OK) {
    std::string token;
    bool done = false;
    if ((rc = nextToken(&cursor, &token, &done)) != RC_OK || done) break;
    // Tokens before a failing one have already been applied, and nothing rolls them back.
    rc = fn(token);
  }
  return rc;
}

}  // namespace

void optSetLocalFileSpaceSource(optLocalFileSpaceSource source) {
  gLocalSource = source;
}

optLocalFileSpaceSource optLocalFileSpaceSourceInForce() { return gLocalSource; }

void optSetUniversalPathFn(optUniversalPathFn fn) { gUniversalPath = fn; }

void optCommasToBlanks(char* text) {
  char quote = 0;
  for (char* p = text; p != nullptr && *p != '\0'; ++p) {
    // A quote of the other kind inside an open one is plain text. The value a,"b,c",d becomes a
    // "b,c" d.
    if (quote == 0 && (*p == '"' || *p == '\'')) {
      quote = *p;
    } else if (quote != 0 && *p == quote) {
      quote = 0;
    } else if (quote == 0 && *p == ',') {
      *p = ' ';
    }
  }
}

int optAddDomainEntry(optStruct* opt, const qsChar* text,
                      optListNode** head) {
  bool atMarker = opt != nullptr && opt->insertAtMarker;
  // Lowered before the duplicate test, so a request that meets a duplicate does not carry over to
  // the next entry.
  if (opt != nullptr) opt->insertAtMarker = 0;
  if (findEqual(*head, text)) return 1;
  optListNode* node =
      static_cast<optListNode*>(MEM_ALLOC(sizeof(optListNode)));
  size_t chars = 0;
  while (text[chars] != 0) ++chars;
  qsChar* copy = node == nullptr ? nullptr
                                 : static_cast<qsChar*>(MEM_ALLOC(
                                       (chars + 1) * sizeof(qsChar)));
  if (copy == nullptr) {
    if (node != nullptr) MEM_FREE(node);
    trNlPrintf(__FILE__, __LINE__, MSG_IE_NODE_NO_MEMORY);
    return 0;
  }
  std::memcpy(copy, text, (chars + 1) * sizeof(qsChar));
  node->text = copy;
  node->next = nullptr;
  // The marker moves to the new node, which keeps the order of arrival: with L1 L2 in the list and
  // no marker, adding A and then B gives A B L1 L2 with the marker on B.
  if (atMarker) {
    optListNode* marker = opt->domainMarker;
    if (marker == nullptr) {
      node->next = *head;
      *head = node;
    } else {
      node->next = marker->next;
      marker->next = node;
    }
    opt->domainMarker = node;
  } else {
    optListNode** at = head;
    while (*at != nullptr) at = &(*at)->next;
    *at = node;
  }
  return 1;
}

void optRemoveDomainExclusions(optStruct* opt, const optListNode* exclusions,
                               optListNode** head) {
  optListNode** at = head;
  // The variable at is the link leading to the current node, so removing the head needs no special
  // case. After a removal it stays put, because that link already leads to the next node.
  while (*at != nullptr) {
    optListNode* n = *at;
    if (n->text != nullptr && findEqual(exclusions, n->text)) {
      if (opt != nullptr && opt->domainMarker == n) {
        // The marker moves to the entry before the removed one.
        optListNode* prev = nullptr;
        for (optListNode* p = *head; p != n; p = p->next) prev = p;
        opt->domainMarker = prev;
      }
      *at = n->next;
      MEM_FREE(n->text);
      MEM_FREE(n);
    } else {
      at = &n->next;
    }
  }
}

int optAddLocalFileSpaces(optStruct* opt, int imageMode) {
  if (imageMode) {
    optListFree(&opt->v.domain_image);
  } else if (opt->domainMarker == nullptr) {
    optListFree(&opt->v.domain);
  } else {
    // Only the entries after the marker are dropped and filled afresh: A B L1 with the marker on B
    // is cut to A B.
    optListFree(&opt->domainMarker->next);
  }
  std::vector<optLocalFileSpace> spaces;
  if (gLocalSource == nullptr || !gLocalSource(&spaces)) return RC_OK;
  for (const optLocalFileSpace& fs : spaces) {
    std::u16string name = fs.type == u"VSS" ? u"SYSTEMSTATE" : fs.name;
    optListNode** head = &opt->v.domain;
    if (imageMode) {
      if (name == u"SYSTEMOBJECT" || name == u"SYSTEMSTATE") continue;
      head = &opt->v.domain_image;
    }
    // Local entries go to the end and leave the marker alone, so paths named later still land
    // ahead of them.
    opt->insertAtMarker = 0;
    if (!optAddDomainEntry(opt, name.c_str(), head)) return 1;
  }
  return RC_OK;
}

OPT_HANDLER(optDomainCallback) {
  (void)name, (void)line, (void)descr;
  if (value != nullptr && value[0] != '\0') opt->clusterDefaultDomain = 0;
  return eachToken("optDomainCallback", value, sourceByte, [&](std::string& token) -> int {
    bool exclusion = token[0] == '-';
    if (exclusion) token.erase(0, 1);
    std::string up = StrUprAscii(token);
    uint32_t bit = up == "ALL-LOFS"        ? uint32_t(OPT_DOM_ALL_LOFS)
                   : up == "ALL-NFS"       ? uint32_t(OPT_DOM_ALL_NFS)
                   : up == "ALL-AUTO-NFS"  ? uint32_t(OPT_DOM_ALL_AUTO_NFS)
                   : up == "ALL-AUTO-LOFS" ? uint32_t(OPT_DOM_ALL_AUTO_LOFS)
                                           : 0u;
    if (bit != 0) {
      if (recordFlag) opt->domainKeywords |= bit;
      return RC_OK;
    }
    // Exclusions are only collected here; unlike the image handler, this one takes nothing out of
    // the list.
    optListNode** target = exclusion ? &opt->domainExclusions : &opt->v.domain;
    // Seven letters are enough here, as in SYSTEMO. The next test needs eight, so SYSTEMS matches
    // neither and goes on to the path lookup.
    if (qsAbbrevMatch(up.c_str(), "SYSTEMOBJECT", 7)) {
      // System objects exist on Windows 2000 and XP only (5.0 and 5.1);
      // from 2003 on the system state takes their place.
      if (!psRunningWin2000() || psIsDotNETOrLater()) return int(RC_OPT_INVALID);
      return recordFlag ? add(opt, u"SYSTEMOBJECT", target) : int(RC_OK);
    }
    if (qsAbbrevMatch(up.c_str(), "SYSTEMSTATE", 8)) {
      if (!psIsDotNETOrLater()) return int(RC_OPT_INVALID);
      return recordFlag ? add(opt, u"SYSTEMSTATE", target) : int(RC_OK);
    }
    if (up == "ALL-LOCAL") {
      if (exclusion) return int(RC_OPT_INVALID);
      if (recordFlag) {
        opt->domainKeywords |= OPT_DOM_ALL_LOCAL;
        if (optAddLocalFileSpaces(opt, 0) != RC_OK) return int(RC_NO_MEMORY);
        if (!opt->v.clusterdisksonly) opt->localDomain = 0;
      }
      return int(RC_OK);
    }
    std::u16string fs;
    // The path is resolved before recordFlag is looked at, so a run that only checks still reports
    // a bad name.
    int rc = universal(token, &fs);
    if (rc != RC_OK || !recordFlag) return rc;
    if (!exclusion) opt->insertAtMarker = 1;
    return add(opt, fs, target);
  });
}

OPT_HANDLER(optImgDomainCallback) {
  (void)name, (void)line, (void)descr;
  optListNode* exclusions = nullptr;
  int rc = eachToken("optImgDomainCallback", value, sourceByte, [&](std::string& token) -> int {
    bool exclusion = token[0] == '-';
    if (exclusion) token.erase(0, 1);
    if (StrUprAscii(token) == "ALL-LOCAL") {
      if (exclusion) return int(RC_OPT_INVALID);
      if (!recordFlag) return int(RC_OK);
      opt->domainKeywords |= OPT_DOM_ALL_LOCAL;
      return optAddLocalFileSpaces(opt, 1) == RC_OK ? int(RC_OK) : int(RC_NO_MEMORY);
    }
    std::u16string fs;
    int trc = universal(token, &fs);
    if (trc != RC_OK || !recordFlag) return trc;
    // Passing null for the block keeps the marker and insertAtMarker, which serve the DOMAIN list,
    // out of this insertion.
    return add(nullptr, fs, exclusion ? &exclusions : &opt->v.domain_image);
  });
  // Applied after the whole value, so the position of an exclusion does not matter: -A ALL-LOCAL
  // and ALL-LOCAL -A both leave A out. After a failed token the image list is not trimmed, but the
  // temporary list is freed either way.
  if (rc == RC_OK) optRemoveDomainExclusions(nullptr, exclusions, &opt->v.domain_image);
  optListFree(&exclusions);
  return rc;
}

OPT_HANDLER(optSnapDomainCallback) {
  (void)name, (void)line, (void)descr;
  // There are no keywords or exclusions here: a token goes to the path lookup as it stands, even
  // with a leading dash.
  return eachToken("optSnapDomainCallback", value, sourceByte, [&](std::string& token) -> int {
    std::u16string fs;
    int rc = universal(token, &fs);
    if (rc != RC_OK || !recordFlag) return rc;
    return add(nullptr, fs, &opt->v.domain_snapshot);
  });
}

OPT_HANDLER(optNasDomainCallback) {
  (void)name, (void)line, (void)descr;
  return eachToken("optNasDomainCallback", value, sourceByte, [&](std::string& token) -> int {
    if (StrUprAscii(token) == "ALL-NAS") {
      if (recordFlag) opt->domainKeywords |= OPT_DOM_ALL_NAS;
      // The slash makes the token one longer after nextToken has measured it, hence the second
      // length test. The case is kept: all-nas is stored as /all-nas.
      token = "/" + token;
      if (host::toUtf16(token).size() > OPT_DOMAIN_TOKEN_CHARS) return int(RC_OPT_INVALID);
    }
    return recordFlag ? add(nullptr, host::toUtf16(token), &opt->v.domain_nas) : int(RC_OK);
  });
}
