// The texts of the messages the client issues: every number the return-code
// map answers and every message the sources name has a text in the built
// repository, a text asks for no more inserts than its callers pass, and a
// few messages render as their callers issue them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/nls/msg_repository_format.h"
#include "common/nls/rc_map.h"
#include "msg_compiler.h"
#include "msg_test_env.h"

namespace {

namespace fs = std::filesystem;

fs::path SourceRoot() {
  const char* data = std::getenv("QEL_TEST_DATA");  // <root>/tests/data
  return data != nullptr ? fs::path(data).parent_path().parent_path() : fs::path("..");
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a caller passes for one insert.
enum class Arg { Int, Double, Narrow, Wide };

// The arguments a message's text takes, in the caller's order ("*" widths
// first), from the compiled body. False for a raw printf body.
bool CallerArgs(const std::string& body, std::vector<Arg>* args) {
  args->clear();
  if (body.empty() || static_cast<uint8_t>(body[0]) != msgrepo::kBodyTyped) return false;
  const size_t n = static_cast<uint8_t>(body[5]);
  const std::string order = body.substr(6, n);
  std::vector<std::pair<int, std::string>> slots;  // extra ints, conversion
  size_t p = 6 + n;
  for (size_t i = 0; i < n; ++i) {
    const int extras = static_cast<uint8_t>(body[p]);
    const size_t end = body.find('\0', p + 2);
    slots.emplace_back(extras, body.substr(p + 2, end - p - 2));
    p = end + 1;
  }
  for (size_t k = 0; k < n; ++k) {
    const auto& [extras, spec] = slots[static_cast<uint8_t>(order[k])];
    for (int e = 0; e < extras; ++e) args->push_back(Arg::Int);
    const char conv = spec.back();
    const bool longMod = spec.size() >= 2 && spec[spec.size() - 2] == 'l';
    if (conv == 's')
      args->push_back(longMod ? Arg::Wide : Arg::Narrow);
    else if (std::string("eEfFgGaA").find(conv) != std::string::npos)
      args->push_back(Arg::Double);
    else
      args->push_back(Arg::Int);
  }
  return true;
}

// The message source the build compiles, parsed by the same compiler.
std::map<unsigned, std::string> SourceBodies() {
  msgc::Repository repo;
  std::string error;
  EXPECT_TRUE(
      msgc::ParseSource(ReadFile(SourceRoot() / "resources/messages/qscenu.msg"), &repo, &error))
      << error;
  std::map<unsigned, std::string> bodies;
  for (const msgc::Message& m : repo.messages) bodies[m.number] = m.body;
  return bodies;
}

// The source with comments blanked (string and character literals kept).
std::string StripComments(const std::string& s) {
  std::string out = s;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '"' || c == '\'') {
      for (++i; i < out.size() && out[i] != c; ++i)
        if (out[i] == '\\') ++i;
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      for (; i + 1 < out.size() && !(out[i] == '*' && out[i + 1] == '/'); ++i)
        if (out[i] != '\n') out[i] = ' ';
      if (i + 1 < out.size()) out[i] = out[i + 1] = ' ';
    }
  }
  return out;
}

// The arguments of the call whose "(" is at text[open], split at the top
// level; false when the call does not close.
bool SplitArgs(const std::string& text, size_t open, std::vector<std::string>* args) {
  args->clear();
  std::string cur;
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const size_t start = i;
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
      cur += text.substr(start, i - start + 1);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      if (depth++ > 0) cur += c;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) {
        args->push_back(cur);
        return true;
      }
      cur += c;
    } else if (c == ',' && depth == 1) {
      args->push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return false;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  const size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// A message named by the sources: where, and how many arguments follow
// the number at a call (-1 for a constant's definition).
struct Use {
  unsigned msg;
  std::string where;
  int argsAfter;
};

bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A constant that names a message: MSG_..., ..._MSG_..., ..._MSG, kMsg...,
// kEvent... or k...Msg, but not a size (..._BYTES, ...Chars and the like).
bool IsMessageConstant(const std::string& name) {
  if (name.rfind("MSG_", 0) == 0) return true;
  const bool named = name.find("_MSG_") != std::string::npos || EndsWith(name, "_MSG") ||
                     name.rfind("kMsg", 0) == 0 || name.rfind("kEvent", 0) == 0 ||
                     (name[0] == 'k' && EndsWith(name, "Msg"));
  if (!named) return false;
  for (const char* tail :
       {"_BYTES", "_CHARS", "_LEN", "_SIZE", "_MAX", "Bytes", "Chars", "Len", "Size", "Max"})
    if (EndsWith(name, tail)) return false;
  return true;
}

// The number an argument names: a literal, "a ? N : M", or a constant of
// the same file.
std::vector<unsigned> NumbersOf(const std::string& arg,
                                const std::map<std::string, unsigned>& local) {
  auto number = [](const std::string& s, unsigned* n) {
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *n = static_cast<unsigned>(std::stoul(s));
    return true;
  };
  unsigned a = 0, b = 0;
  if (number(arg, &a)) return {a};
  const size_t q = arg.find('?'), colon = arg.rfind(':');
  if (q != std::string::npos && colon != std::string::npos && colon > q &&
      number(Trim(arg.substr(q + 1, colon - q - 1)), &a) && number(Trim(arg.substr(colon + 1)), &b))
    return {a, b};
  if (const auto c = local.find(arg); c != local.end()) return {c->second};
  return {};
}

// Constants that name messages, numbers put into a message variable
// ("msgNum = 11576;"), and the calls of the issuing functions whose number
// is a literal or such a constant, over every source file of src/.
std::vector<Use> MessagesTheSourcesName() {
  // Issuing function: index of its message-number argument; kAnyArg for
  // the audit-line helpers, whose literal argument is the message.
  constexpr size_t kAnyArg = ~size_t{0};
  static const std::map<std::string, size_t> kIssuers = {
      {"nlprintf", 0},        {"nlfprintf", 1},        {"nlMessage", 1},    {"nlMessageW", 1},
      {"nlMessageLen", 1},    {"nlMessageLenW", 1},    {"nlLogMessage", 1}, {"nlLogMessageW", 1},
      {"nlLogMessageLen", 1}, {"nlLogMessageLenW", 1}, {"trNlPrintf", 2},   {"trNlLogPrintf", 3},
      {"cuLogEvent", 2},      {"lsmIssueMessage", 3},  {"audit", kAnyArg},
  };
  std::vector<Use> uses;
  for (const auto& entry : fs::recursive_directory_iterator(SourceRoot() / "src")) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    const std::string rel = fs::relative(entry.path(), SourceRoot()).string();
    const std::string text = StripComments(ReadFile(entry.path()));
    auto lineOf = [&](size_t pos) {
      return rel + ":" + std::to_string(1 + std::count(text.begin(), text.begin() + pos, '\n'));
    };
    auto nextNonSpace = [&](size_t i) {
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
      return i;
    };
    // Constants first: calls below may name them.
    std::map<std::string, unsigned> local;
    struct Call {
      size_t at, open;
      std::string name;
    };
    std::vector<Call> calls;
    for (size_t i = 0; i < text.size();) {
      const char c = text[i];
      if (c == '"' || c == '\'') {
        for (++i; i < text.size() && text[i] != c; ++i)
          if (text[i] == '\\') ++i;
        ++i;
        continue;
      }
      if (!IsIdent(c) || std::isdigit(static_cast<unsigned char>(c)) != 0) {
        ++i;
        continue;
      }
      const size_t start = i;
      while (i < text.size() && IsIdent(text[i])) ++i;
      const std::string name = text.substr(start, i - start);
      const size_t next = nextNonSpace(i);
      if (next >= text.size()) break;
      if (text[next] == '(' && kIssuers.count(name) != 0) {
        size_t before = start;
        while (before > 0 && std::isspace(static_cast<unsigned char>(text[before - 1])) != 0)
          --before;
        const char prev = before > 0 ? text[before - 1] : ' ';
        if (prev != '.' && prev != '>' && prev != ':' && !IsIdent(prev))
          calls.push_back({start, next, name});
      } else if (text[next] == '=' && next + 1 < text.size() && text[next + 1] != '=' &&
                 (IsMessageConstant(name) || name == "msg" || name == "msgNum")) {
        const size_t v = nextNonSpace(next + 1);
        size_t e = v;
        while (e < text.size() && std::isdigit(static_cast<unsigned char>(text[e])) != 0) ++e;
        if (e == v || e - v > 5 || (e < text.size() && IsIdent(text[e]))) continue;
        const unsigned value = static_cast<unsigned>(std::stoul(text.substr(v, e - v)));
        if (value < 100 || value > 65535) continue;
        if (IsMessageConstant(name)) local[name] = value;
        uses.push_back({value, lineOf(start) + " " + name, -1});
      }
    }
    for (const Call& call : calls) {
      std::vector<std::string> args;
      if (!SplitArgs(text, call.open, &args)) continue;
      const size_t at = kIssuers.at(call.name);
      if (at == kAnyArg) {
        for (const std::string& a : args)
          for (unsigned n : NumbersOf(Trim(a), {}))
            if (n >= 100) uses.push_back({n, lineOf(call.at), -1});
        continue;
      }
      if (at >= args.size()) continue;
      const int after = static_cast<int>(args.size() - at - 1);
      for (unsigned n : NumbersOf(Trim(args[at]), local))
        uses.push_back({n, lineOf(call.at), after});
    }
  }
  return uses;
}

class MessageTextsTest : public msgtest::MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    ASSERT_EQ(OpenBuilt(), 0);
  }
  static bool HasText(unsigned msg) { return nlGetSeverityQuiet(msg) != kNlsNoSeverity; }
};

TEST_F(MessageTextsTest, EveryMessageOfTheReturnCodeMapHasAText) {
  std::set<int> missing;
  for (int rc = -1000; rc <= 70000; ++rc) {
    const int msg = DccRCMap::lookUp(rc);
    if (msg != 0 && !HasText(static_cast<unsigned>(msg))) missing.insert(msg);
  }
  for (unsigned msg : {unsigned{RCMAP_MSG_UNMAPPED}, unsigned{RCMAP_MSG_UNMAPPED_LOGGED}})
    if (!HasText(msg)) missing.insert(static_cast<int>(msg));
  std::string list;
  for (int m : missing) list += " " + std::to_string(m);
  EXPECT_TRUE(missing.empty()) << "messages without a text:" << list;
}

// A failed object's message goes out with the object's three names (one
// name for the codes that carry a single text), and the return code's low
// byte after them for 14014 and 14015. A text that asked for more, or for
// a string where a number comes, would read past what was passed.
TEST_F(MessageTextsTest, ReturnCodeTextsTakeNoMoreThanTheFailureLogPasses) {
  const std::map<unsigned, std::string> bodies = SourceBodies();
  const std::set<int> single = {124, 133, 600, 601, 919, 4358};
  std::string faults;
  for (int rc = -1000; rc <= 70000; ++rc) {
    const int msg = DccRCMap::lookUp(rc);
    if (msg == 0) continue;
    std::vector<Arg> passed(single.count(rc) != 0 ? 1 : 3, Arg::Wide);
    if (msg == 14014 || msg == 14015) passed.push_back(Arg::Int);
    const auto body = bodies.find(static_cast<unsigned>(msg));
    std::vector<Arg> asked;
    if (body == bodies.end() || !CallerArgs(body->second, &asked)) continue;
    bool fits = asked.size() <= passed.size();
    for (size_t i = 0; fits && i < asked.size(); ++i) {
      const bool askedString = asked[i] == Arg::Narrow || asked[i] == Arg::Wide;
      if (askedString && passed[i] != Arg::Wide) fits = false;
    }
    if (!fits) faults += " " + std::to_string(msg) + " (code " + std::to_string(rc) + ")";
  }
  EXPECT_TRUE(faults.empty()) << "texts that ask for more than the failure log passes:" << faults;
}

// Every message constant of the sources and every message an issuing call
// names by number has a text, and no call passes fewer arguments than its
// text takes.
TEST_F(MessageTextsTest, EveryMessageTheSourcesNameHasATextItsCallsCanFill) {
  const std::map<unsigned, std::string> bodies = SourceBodies();
  const std::vector<Use> uses = MessagesTheSourcesName();
  ASSERT_FALSE(uses.empty()) << "no sources under " << SourceRoot();
  std::string missing, short_;
  for (const Use& u : uses) {
    if (!HasText(u.msg)) {
      missing += "\n  " + std::to_string(u.msg) + " at " + u.where;
      continue;
    }
    std::vector<Arg> asked;
    const auto body = bodies.find(u.msg);
    if (u.argsAfter < 0 || body == bodies.end() || !CallerArgs(body->second, &asked)) continue;
    if (asked.size() > static_cast<size_t>(u.argsAfter))
      short_ += "\n  " + std::to_string(u.msg) + " at " + u.where + ": takes " +
                std::to_string(asked.size()) + ", given " + std::to_string(u.argsAfter);
  }
  EXPECT_TRUE(missing.empty()) << "messages without a text:" << missing;
  EXPECT_TRUE(short_.empty()) << "calls that pass fewer arguments than the text takes:" << short_;
}

// A few messages as their callers issue them: the inserts land in the text
// and no conversion is left over.
TEST_F(MessageTextsTest, MessagesRenderAsTheirCallersIssueThem) {
  auto wide = [](unsigned msg, auto... inserts) {
    qsChar* t = nullptr;
    nlMessageW(&t, msg, inserts...);
    std::string s = t != nullptr ? nlReplaceUnconvertible(t) : "";
    nlFreeW(t);
    return s;
  };
  auto narrow = [](unsigned msg, auto... inserts) {
    char* t = nullptr;
    nlMessage(&t, msg, inserts...);
    std::string s = t != nullptr ? t : "";
    nlFree(t);
    return s;
  };
  const unsigned changing = static_cast<unsigned>(DccRCMap::ccMap(153));
  const unsigned incomplete = static_cast<unsigned>(DccRCMap::ccMap(139));
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> holds;
  } cases[] = {
      {"worker status", wide(11576), {"Working"}},
      {"reopen status", wide(11585), {"Reopening"}},
      {"object changed", wide(changing, u"/fs", u"/dir/", u"file"), {"ZUB4037W "}},
      {"code byte", wide(incomplete, u"/fs", u"/dir/", u"file", 0x34), {"ZUB4014E "}},
      {"audit line", wide(1651, u"/fs", u"/dir/", u"file"), {"Backed up: /fs/dir/file"}},
      {"average size", narrow(14962, "1.50 KB"), {"1.50 KB"}},
      {"LAN-free bytes", narrow(14971, "2.00 MB"), {"2.00 MB"}},
      {"delta failed", narrow(1328, "/data/big.db", 4517), {"/data/big.db", "4517"}},
      {"fs not available", wide(11310, u"D"), {"(device D)"}},
      {"log write error", wide(1520, 13, "Permission denied"), {"13: Permission denied"}},
      {"some failed", narrow(2030), {"some objects failed"}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.text.empty()) << c.what;
    EXPECT_EQ(c.text.find('%'), std::string::npos) << c.what << ": " << c.text;
    for (const std::string& h : c.holds)
      EXPECT_NE(c.text.find(h), std::string::npos) << c.what << ": " << c.text;
  }
}

}  // namespace
