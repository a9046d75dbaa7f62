/*
 * Builds a directory tree of XML documents and puts a shadow-copy service over it in force for one
 * test. FakeVss makes the directories and installs the service; the add methods then write one
 * document each and answer its path. The static builders make writers and providers with
 * predictable ids, which a test can change before adding them. ComThread separately pairs COM's
 * start and end on a thread.
 */
#include "support/fake_vss.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/com.h"
#include "host/host_root.h"
#include "host/utf.h"

namespace qeltest {

namespace {

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  EXPECT_TRUE(out.good()) << path;
}

std::string fileNameOf(const std::u16string& name) {
  std::string n = host::toUtf8(name);
  for (char& c : n) {
    // "A B/C" becomes "A_B_C". Names that differ only in these characters share a file, and the
    // later document replaces the earlier.
    if (c == ' ' || c == '/' || c == '\\') c = '_';
  }
  return n;
}

}  // namespace

ComThread::ComThread(uint32_t model) {
  const host::HRESULT hr = host::coInitializeEx(nullptr, model);
  EXPECT_TRUE(hr == host::kS_OK || hr == host::kS_FALSE) << hr;
  // S_FALSE means COM was already initialised on the thread, yet it still needs its own
  // uninitialise, so only a failure sets ended_.
  ended_ = host::hrFailed(hr);
}

ComThread::~ComThread() {
  if (!ended_) host::coUninitialize();
}

FakeVss::FakeVss(const std::string& dir) : root_(dir + "/vss"), service_(root_) {
  // The empty entry makes the root itself. The directories exist before the service is installed
  // below.
  for (const char* sub : {"", "/writers", "/providers", "/snapshots"}) {
    EXPECT_EQ(0u, host::makeDirs(root_ + sub));
  }
  host::setVssService(&service_);
}

// The service is withdrawn here because service_ is destroyed right after this body.
FakeVss::~FakeVss() { host::setVssService(nullptr); }

std::string FakeVss::addWriter(const host::vssdoc::Writer& w, const std::string& file) {
  return addWriterText(file.empty() ? fileNameOf(w.name) : file, host::vssdoc::writeWriter(w));
}

std::string FakeVss::addWriterText(const std::string& file, const std::string& text) {
  const std::string path = root_ + "/writers/" + file + ".xml";
  writeText(path, text);
  return path;
}

std::string FakeVss::addProvider(const host::vssdoc::Provider& p) {
  const std::string path = root_ + "/providers/" + fileNameOf(p.name) + ".xml";
  writeText(path, host::vssdoc::writeProvider(p));
  return path;
}

std::string FakeVss::addSnapshot(const host::vssdoc::Snapshot& s) {
  const std::string path =
      root_ + "/snapshots/" + host::toUtf8(host::vssdoc::guidText(s.id)) + ".xml";
  writeText(path, host::vssdoc::writeSnapshot(s));
  return path;
}

host::Guid FakeVss::id(uint32_t number) {
  host::Guid g;
  g.data1 = number;
  g.data2 = 0x5151;
  g.data3 = 0x4000;
  g.data4[0] = 0x80;
  // Only the low byte goes in here: 0x1001 and 0x2001 both end in 01 and are told apart by data1.
  g.data4[7] = static_cast<uint8_t>(number);
  return g;
}

host::vssdoc::Writer FakeVss::writer(const std::u16string& name, uint32_t number,
                                     host::VssUsageType usage) {
  host::vssdoc::Writer w;
  w.name = name;
  // Each kind of id has its own range, so writer 1 gets 0x1001 and 0x2001 while provider 1 gets
  // 0x3001, 0x4001 and 0x5001. The ranges stay apart while number is below 0x1000.
  w.instanceId = id(0x1000 + number);
  w.writerId = id(0x2000 + number);
  w.usage = usage;
  host::vssdoc::Component c;
  c.type = host::kVssCtFileGroup;
  c.name = name + u" Files";
  c.caption = name;
  c.selectable = true;
  c.files.push_back({u"C:\\Data\\" + name, u"*", true, u""});
  w.components.push_back(c);
  return w;
}

host::vssdoc::Provider FakeVss::provider(const std::u16string& name, uint32_t number) {
  host::vssdoc::Provider p;
  p.id = id(0x3000 + number);
  p.name = name;
  p.type = host::kVssProvSoftware;
  p.version = u"1.0.0.7";
  p.versionId = id(0x4000 + number);
  p.classId = id(0x5000 + number);
  return p;
}

}  // namespace qeltest
