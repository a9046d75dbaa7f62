// The include-exclude pattern compiler and its reverse, mxPatternToText.
#include <cstring>
#include <utility>

#include "common/string/mb_convert.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "options/filespec_syntax.h"
#include "options/mx_pattern.h"

// Fills *out with the pattern characters of one kind. out->rooted is an input too: kinds 11 and 21
// keep the caller's value, so it must be set before the call. Characters a kind does not assign
// stay 0, which switches the matching syntax off in the compiler; kinds 11 and 21 thus have no
// separator, drive or "..." form. An unknown kind leaves *out untouched.
int mxSetMatchChars(int kind, mxMatchChars* out) {
  if (out == nullptr) return RC_INVALID_PARM;
  const int32_t rooted = out->rooted;
  mxMatchChars m{};
  m.classOpen = u'[';
  m.rangeMark = u'-';
  m.classClose = u']';
  m.escape = u'\\';
  m.unc1 = u'\\';
  m.unc2 = u'\\';
  m.driveWild = u'*';
  m.strWild = u'*';
  switch (kind) {
    case 11:
    case 21:
      m.oneWild = u'%';
      m.rooted = rooted;
      break;
    case 12:
    case 18:
    case 23:
      m.oneWild = u'?';
      m.dirSep = u'/';
      m.dirWild = u'.';
      m.rooted = 1;
      break;
    case 20:
    case 22:
      m.oneWild = u'?';
      m.dirSep = u'\\';
      m.driveSep = u':';
      m.dirWild = u'.';
      m.rooted = 1;
      break;
    case 24:
      m.oneWild = u'?';
      m.dirSep = u'/';
      m.dirWild = u'.';
      m.rooted = 0;
      break;
    default:
      return RC_INVALID_PARM;
  }
  m.kind = kind;
  *out = m;
  return RC_OK;
}

namespace {

// Writes words into the caller's buffer, counting bytes against its size.
class Emitter {
 public:
  Emitter(uint16_t* out, size_t cap) : out_(out), cap_(cap) {}

  // Starts over with the two header words.
  bool Reset() {
    len_ = 0;
    if (cap_ < 4) return false;
    out_[0] = 0;
    out_[1] = 0;
    len_ = 4;
    return true;
  }
  bool Put(uint16_t w) {
    // A word that does not fit leaves the length as it was, so the words already written stay
    // valid.
    if (len_ + 2 > cap_) return false;
    out_[len_ / 2] = w;
    len_ += 2;
    return true;
  }
  size_t Words() const { return len_ / 2; }
  size_t Bytes() const { return len_; }
  uint16_t& At(size_t word) { return out_[word]; }
  // Word 0 is a lower bound on the length of a matching name. The matcher turns shorter names away
  // before it walks, so too high a value would lose matches.
  uint16_t& MinLength() { return out_[0]; }
  // Word 1 counts the STAR, DIRS and DRIVE items. The matcher sizes its backtracking stack by it
  // and gives up on a pattern holding more than it says.
  uint16_t& VarItems() { return out_[1]; }

 private:
  uint16_t* out_;
  size_t cap_;
  size_t len_ = 0;
};

enum State { kBetween = 0, kLiteral = 1, kClassStart = 2, kClass = 3, kAfterDirs = 4 };

// One pass of the compiler over the pattern. Sets *restart when the drive
// part is to be compiled in the any-drive form.
class Compiler {
 public:
  Compiler(const qsChar* p, Emitter& e, const mxMatchChars& mc, int mode)
      : p_(p), e_(e), mc_(mc), mode_(mode), windows_(mode != MX_MODE_NAS) {}

  // Returns 0 when the pass is complete, or when *restart is set; in that case the output has no
  // END word and is only good for being overwritten by a second pass. The any-drive form starts
  // with a DRIVE item: "\a" becomes DRIVE, "\a", while "a" becomes DRIVE, "\", DIRS, "\", "a",
  // matching at any depth.
  int Run(bool anyDriveForm, bool* restart) {
    *restart = false;
    if (!e_.Reset()) return RC_BUFFER_TOO_SMALL;
    state_ = kBetween;
    lastWasSep_ = false;
    lastItemWord_ = 0;
    drivePending_ = windows_ && !anyDriveForm;
    uncPending_ = windows_ && UncNeedsInsertion();

    if (anyDriveForm) {
      if (!e_.Put(MX_OP_DRIVE)) return RC_BUFFER_TOO_SMALL;
      ++e_.VarItems();
      if (p_[0] != mc_.dirSep) {
        int rc = EmitInsertion();
        if (rc != 0) return rc;
      }
    }

    for (size_t i = 0; p_[i] != 0; ++i) {
      const qsChar c = p_[i];
      // Taken before the character is processed, so that a class's closing bracket still counts as
      // inside it and separators or colons in a class never settle the drive question.
      const bool inClass = state_ == kClassStart || state_ == kClass;
      int rc = 0;
      if (inClass) {
        rc = ClassChar(&i);
      } else {
        if (state_ == kAfterDirs && c != mc_.dirSep) return RC_MX_DIRS_NOT_FOLLOWED;
        rc = ItemChar(&i);
      }
      if (rc != 0) return rc;

      // The drive is settled by the first of these: a leading double separator (a UNC name has no
      // drive), a drive separator, or a directory separator, which means that no drive was given.
      if (drivePending_ && !inClass) {
        if (i == 0 && c == mc_.unc1 && p_[1] == mc_.unc2) {
          drivePending_ = false;
        } else if (c == mc_.driveSep) {
          drivePending_ = false;
          // "c:a" names no directory, so it gets "\...\" after the colon and matches at any depth;
          // "c:\a" is left alone.
          if (p_[i + 1] != mc_.dirSep && mode_ != MX_MODE_KEEP_BARE_DRIVE) {
            rc = EmitInsertion();
            if (rc != 0) return rc;
          }
        } else if (c == mc_.dirSep && mode_ != MX_MODE_LATE_DRIVE) {
          *restart = true;
          return 0;
        }
      }
    }

    if (state_ == kClassStart || state_ == kClass || state_ == kAfterDirs)
      return RC_MX_SYNTAX_END;
    // The pattern ended without a drive, as "a.txt" does: compile it again in the any-drive form.
    if (drivePending_) {
      *restart = true;
      return 0;
    }
    int rc = EmitPendingUnc();
    if (rc != 0) return rc;
    return e_.Put(MX_OP_END) ? 0 : RC_BUFFER_TOO_SMALL;
  }

 private:
  // A UNC pattern whose server name is not followed by a separator, or that
  // holds a server and one more component without a separator after it,
  // matches the share's whole tree: "\\srv\sh" means "\\srv\sh\...\".
  bool UncNeedsInsertion() const {
    if (mc_.unc1 == 0 || p_[0] != mc_.unc1 || p_[1] != mc_.unc2) return false;
    size_t i = 2;
    while (p_[i] != 0 && p_[i] != mc_.dirSep) ++i;
    // No separator after the server name.
    if (p_[i] == 0) return true;
    size_t comp = ++i;
    while (p_[i] != 0 && p_[i] != mc_.dirSep) ++i;
    // "\\srv\sh" answers true; "\\srv\" has an empty component and "\\srv\sh\" a separator after
    // the share, so both answer false.
    return p_[i] == 0 && i > comp;
  }

  // literal separator, DIRS, literal separator
  int EmitInsertion() {
    const uint16_t words[7] = {MX_OP_LITERAL, 1, mc_.dirSep, MX_OP_DIRS,
                               MX_OP_LITERAL, 1, mc_.dirSep};
    for (uint16_t w : words)
      if (!e_.Put(w)) return RC_BUFFER_TOO_SMALL;
    ++e_.VarItems();
    // Adds nothing to the minimum length: the shortest name it matches is a
    // single separator, which stands there anyway (c: + \ ... or \srv\sh + \).
    state_ = kBetween;
    // Lets a "..." that follows directly pass the check for a preceding separator.
    lastWasSep_ = true;
    return 0;
  }

  int EmitPendingUnc() {
    if (!uncPending_) return 0;
    uncPending_ = false;
    return EmitInsertion();
  }

  int PutItem(uint16_t op) {
    lastItemWord_ = e_.Words();
    return e_.Put(op) ? 0 : RC_BUFFER_TOO_SMALL;
  }

  // States 0, 1 and 4: between items, in a literal run, after "...".
  int ItemChar(size_t* pi) {
    size_t& i = *pi;
    const qsChar c = p_[i];
    // True only when the last word written is a STAR or ONE opcode. Index 0 can mean "none"
    // because the header occupies it.
    const bool afterWildcard = state_ == kBetween && lastItemWord_ != 0 &&
                               lastItemWord_ + 1 == e_.Words() &&
                               (e_.At(lastItemWord_) == MX_OP_STAR ||
                                e_.At(lastItemWord_) == MX_OP_ONE);
    if (c == mc_.strWild || c == mc_.oneWild) {
      int rc = EmitPendingUnc();
      if (rc != 0) return rc;
      if (c == mc_.strWild) {
        if ((rc = PutItem(MX_OP_STAR)) != 0) return rc;
        ++e_.VarItems();
      } else {
        if ((rc = PutItem(MX_OP_ONE)) != 0) return rc;
        ++e_.MinLength();
      }
      state_ = kBetween;
      lastWasSep_ = false;
      return 0;
    }
    if (c == mc_.classOpen) {
      ++e_.MinLength();
      lastItemWord_ = 0;
      if (!e_.Put(MX_OP_CLASS)) return RC_BUFFER_TOO_SMALL;
      // The count must start on a 4-byte offset: an opcode at word 2 is followed by a filler and
      // the count at word 4, one at word 3 needs no filler. The matcher recognises the filler by
      // this very value, so the two must change together.
      while (e_.Bytes() % 4 != 0)
        if (!e_.Put(0x6F6F)) return RC_BUFFER_TOO_SMALL;
      countWord_ = e_.Words();
      for (int k = 0; k < 3; ++k)  // count, range-mark word
        if (!e_.Put(0)) return RC_BUFFER_TOO_SMALL;
      members_ = 0;
      rangeBits_ = 0;
      state_ = kClassStart;
      lastWasSep_ = false;
      return 0;
    }
    if (mc_.driveSep != 0 && c == mc_.driveSep && afterWildcard) {
      if (e_.At(lastItemWord_) == MX_OP_ONE) --e_.MinLength();
      // The wildcard already written becomes the DRIVE item in place. The colon gets no literal,
      // since the matcher's DRIVE takes the name up to and including its drive separator.
      e_.At(lastItemWord_) = MX_OP_DRIVE;
      ++e_.VarItems();
      return 0;
    }
    if (mc_.dirWild != 0 && c == mc_.dirWild && p_[i + 1] == mc_.dirWild &&
        p_[i + 2] == mc_.dirWild) {
      // With no separator in front there is nothing to subtract below, and the unsigned minimum
      // length would wrap.
      const bool leadingOnNas = !windows_ && i == 0;
      if (!leadingOnNas) {
        if (!lastWasSep_) return RC_MX_DIRS_NOT_PRECEDED;
        // The separators on either side of "..." may be one and the same in a name: "\a\...\b"
        // counts 3 - 1 + 2 = 4, the length of "\a\b".
        --e_.MinLength();
      }
      lastItemWord_ = 0;
      if (!e_.Put(MX_OP_DIRS)) return RC_BUFFER_TOO_SMALL;
      ++e_.VarItems();
      // Stops on the last dot; the loop in Run steps past it.
      i += 2;
      state_ = kAfterDirs;
      lastWasSep_ = false;
      return 0;
    }
    if (state_ != kLiteral) {
      if (!e_.Put(MX_OP_LITERAL)) return RC_BUFFER_TOO_SMALL;
      // The count word is written as 0 and raised with each character, as the run's length is not
      // known yet.
      litCountWord_ = e_.Words();
      if (!e_.Put(0)) return RC_BUFFER_TOO_SMALL;
      lastItemWord_ = 0;
      state_ = kLiteral;
    }
    if (!e_.Put(c)) return RC_BUFFER_TOO_SMALL;
    ++e_.At(litCountWord_);
    ++e_.MinLength();
    lastWasSep_ = c == mc_.dirSep;
    return 0;
  }

  // Separators are left out of a class's member list without an error, though a range such as A-z
  // still spans the backslash.
  bool Dropped(qsChar c) const {
    return c == mc_.dirSep || (mc_.driveSep != 0 && c == mc_.driveSep);
  }

  int AddMember(qsChar c) {
    if (Dropped(c)) return 0;
    if (!e_.Put(c)) return RC_BUFFER_TOO_SMALL;
    ++members_;
    e_.At(countWord_) = members_;
    return 0;
  }

  // The next class member after an escape or range mark at i; advances i.
  // Returns false at the end of the pattern.
  bool TakeMember(size_t* pi, qsChar* out) {
    size_t& i = *pi;
    if (p_[i + 1] == 0) return false;
    ++i;
    if (p_[i] == mc_.escape) {
      if (p_[i + 1] == 0) return false;
      ++i;
    }
    *out = p_[i];
    return true;
  }

  // States 2 and 3: the class body.
  int ClassChar(size_t* pi) {
    size_t& i = *pi;
    const qsChar c = p_[i];
    const bool first = state_ == kClassStart;
    state_ = kClass;
    // A closing bracket in first place is an ordinary member: "[]a]" holds "]" and "a". The same
    // goes for a leading range mark.
    if (!first && c == mc_.classClose) {
      // Copied bytewise because the word after the aligned count is not on a 4-byte boundary.
      std::memcpy(&e_.At(countWord_ + 1), &rangeBits_, sizeof rangeBits_);
      state_ = kBetween;
      return 0;
    }
    if (c == mc_.escape) {
      if (p_[i + 1] == 0) return RC_MX_SYNTAX_END;
      ++i;
      return AddMember(p_[i]);
    }
    if (!first && c == mc_.rangeMark) {
      qsChar upper;
      // The character after the mark is always taken as the upper bound, even a closing bracket,
      // so "[a-]" never closes and ends in RC_MX_SYNTAX_END.
      if (!TakeMember(&i, &upper)) return RC_MX_SYNTAX_END;
      if (Dropped(upper)) return 0;
      const uint16_t index = members_ + 1;
      // The bit belongs to the upper bound's zero-based place, counted from the top: in "[a-z]" z
      // is member 1, giving 0x40000000. The lower bound is the member before it.
      rangeBits_ |= 0x80000000u >> ((index - 1) % 32);
      int rc = AddMember(upper);
      if (rc != 0) return rc;
      if (members_ >= 2) {
        uint16_t& lo = e_.At(e_.Words() - 2);
        uint16_t& hi = e_.At(e_.Words() - 1);
        // Readers expect the lower bound first, so "[z-a]" is stored as a, z.
        if (hi < lo) std::swap(lo, hi);
      }
      return 0;
    }
    return AddMember(c);
  }

  const qsChar* p_;
  Emitter& e_;
  const mxMatchChars& mc_;
  const int mode_;
  const bool windows_;
  State state_ = kBetween;
  bool drivePending_ = false;
  bool uncPending_ = false;
  bool lastWasSep_ = false;     // the word just emitted is a literal separator
  size_t lastItemWord_ = 0;     // word index of the last STAR or ONE, else 0
  size_t litCountWord_ = 0;
  size_t countWord_ = 0;
  uint16_t members_ = 0;
  uint32_t rangeBits_ = 0;
};

}  // namespace

// Compiles in one pass, or two when the drive has to be supplied. outSize and *outLength are in
// bytes, and *outLength stays 0 on failure. The pattern itself may be rewritten, so its buffer
// must be writable.
int mxCompile(qsChar* pattern, uint16_t* out, size_t outSize, size_t* outLength,
              mxMatchChars /*matchChars: the mode chooses the set*/, int mode) {
  if (pattern == nullptr || out == nullptr || outLength == nullptr) return RC_INVALID_PARM;
  *outLength = 0;
  mxMatchChars mc{};
  mxSetMatchChars(mode == MX_MODE_NAS ? MX_KIND_NAS : MX_KIND_LOCAL_WINDOWS, &mc);

  // The syntax check uses the output buffer as its scratch for a rewrite.
  int rc = psCheckFileSpecSyntax(pattern, reinterpret_cast<qsChar*>(out),
                                 outSize / sizeof(qsChar), mc);
  // These codes are tested first because any other positive result is taken as the length of a
  // rewritten pattern waiting in out.
  if (rc == RC_MX_BAD_DRIVE || rc == RC_MX_DIRS_NOT_PRECEDED) return rc;
  if (rc > 0) {
    const size_t n = static_cast<size_t>(rc);
    // The rewrite has to leave out before the compiler writes its words there; pattern needs room
    // for n characters and the terminator.
    std::memmove(pattern, out, n * sizeof(qsChar));
    pattern[n] = 0;
  }

  Emitter e(out, outSize);
  Compiler c(pattern, e, mc, mode);
  bool restart = false;
  rc = c.Run(false, &restart);
  if (rc == 0 && restart) rc = c.Run(true, &restart);
  if (rc != 0) return rc;
  *outLength = e.Bytes();
  return RC_OK;
}

// Works on a widened copy, so the caller's text is never rewritten. When the conversion or
// allocation fails, *outLength is not set.
int mxCompile(const char* pattern, uint16_t* out, size_t outSize, size_t* outLength,
              mxMatchChars matchChars, int mode) {
  if (pattern == nullptr) return RC_INVALID_PARM;
  const long n = qstr::MbToWide(nullptr, pattern, 0);
  if (n < 0) return RC_INVALID_PARM;
  auto* wide = static_cast<qsChar*>(MEM_ALLOC((static_cast<size_t>(n) + 1) * sizeof(qsChar)));
  if (wide == nullptr) return RC_NO_MEMORY;
  qstr::MbToWide(wide, pattern, static_cast<size_t>(n) + 1);
  const int rc = mxCompile(wide, out, outSize, outLength, matchChars, mode);
  MEM_FREE(wide);
  return rc;
}

// The text is for display and need not equal the source: "[a-d]" comes out as "[abcd]", a DRIVE as
// "*" without its colon, and any single-character wildcard as "?". When the buffer is too small,
// the text is left without a terminator.
int mxPatternToText(const uint16_t* compiled, qsChar* outText, size_t outSize) {
  if (compiled == nullptr || outText == nullptr) return RC_INVALID_PARM;
  const size_t cap = outSize / sizeof(qsChar);
  size_t n = 0;
  auto put = [&](qsChar ch) {
    if (n + 1 >= cap) return false;  // keep room for the terminator
    outText[n++] = ch;
    return true;
  };
  if (cap == 0) return RC_BUFFER_TOO_SMALL;
  size_t w = 2;
  for (;;) {
    const uint16_t op = compiled[w++];
    switch (op) {
      case MX_OP_END:
        outText[n] = 0;
        return RC_OK;
      case MX_OP_LITERAL: {
        const uint16_t count = compiled[w++];
        for (uint16_t k = 0; k < count; ++k)
          if (!put(compiled[w++])) return RC_BUFFER_TOO_SMALL;
        break;
      }
      case MX_OP_ONE:
        if (!put(u'?')) return RC_BUFFER_TOO_SMALL;
        break;
      case MX_OP_STAR:
      case MX_OP_DRIVE:
        if (!put(u'*')) return RC_BUFFER_TOO_SMALL;
        break;
      case MX_OP_DIRS:
        for (int k = 0; k < 3; ++k)
          if (!put(u'.')) return RC_BUFFER_TOO_SMALL;
        break;
      case MX_OP_CLASS: {
        while (w % 2 != 0) ++w;  // filler up to a 4-byte boundary
        const uint16_t count = compiled[w];
        uint32_t bits;
        std::memcpy(&bits, &compiled[w + 1], sizeof bits);
        const uint16_t* m = &compiled[w + 3];
        if (!put(u'[')) return RC_BUFFER_TOO_SMALL;
        for (uint16_t k = 0; k < count; ++k) {
          // Member 0 has no predecessor to form a range with, so its bit is ignored.
          const bool closesRange = k > 0 && (bits & (0x80000000u >> (k % 32))) != 0;
          if (closesRange) {
            // The lower bound is already out, so the run starts one above it. The 32-bit counter
            // keeps an upper bound of 0xFFFF from looping forever.
            for (uint32_t ch = static_cast<uint32_t>(m[k - 1]) + 1; ch <= m[k]; ++ch)
              if (!put(static_cast<qsChar>(ch))) return RC_BUFFER_TOO_SMALL;
          } else if (!put(m[k])) {
            return RC_BUFFER_TOO_SMALL;
          }
        }
        if (!put(u']')) return RC_BUFFER_TOO_SMALL;
        // Steps over the count, the two range words and the members.
        w += 3 + count;
        break;
      }
      default:
        return RC_INVALID_PARM;
    }
  }
}
