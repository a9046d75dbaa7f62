/*
 * Carries the journal settings between the service's settings file and the wizard's pages. read
 * fills the public fields and the journaled list, the static helpers translate check boxes and
 * size texts, and write puts the fields back under the path read settled on. configuredCount ties
 * the parts together: it limits how many size records write stores, so setJournaled has to reflect
 * the final selection before write is called.
 */
#include "gui/wizards/journal/journal_settings.h"

#include <cstdio>

#include "host/utf.h"
#include "operation/journal/jnl_settings.h"

namespace {

constexpr char16_t kServiceSection[] = u"JournalSettings";
constexpr char16_t kFsSection[] = u"JournaledFileSystemSettings";

// Indexed by the JNL_BOX_ values, so the order must match that enum.
constexpr uint32_t kBoxBits[JNL_BOX_COUNT] = {0x1 | 0x2, 0x8, 0x10, 0x20, 0x4, 0x100};

std::u16string hex(uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", n);
  return host::toUtf16(text);
}

}  // namespace

int DcgJournalSettings::read(const std::string& path) {
  journaled_.clear();
  records.clear();
  configuredCount = 0;
  path_ = path;
  // Gets the address of path_, so the path it leaves there is the one write uses later.
  exists_ = jbbFindSettingsFile(&path_);
  if (!exists_) return 0;
  jbbSettings s;
  jbbReadSettings(path_, &s);
  journalDir = s.journalDir;
  defaultSize = static_cast<uint32_t>(s.defaults.journalDbSize);
  notifyFilter = static_cast<uint32_t>(s.defaults.notifyFilter);
  journaledText = s.journaledFileSystems;
  if (!journaledText.empty()) configuredCount = jbbParseFsList(journaledText, &journaled_);
  for (const jbbFsSettings& fs : s.fileSystems) {
    // The first unnamed entry ends the list; entries after it are not looked at.
    if (fs.name.empty()) break;
    records.push_back({fs.name, static_cast<uint32_t>(fs.journalDbSize)});
  }
  return 1;
}

int DcgJournalSettings::write() const {
  const std::u16string filter = hex(notifyFilter), size = hex(defaultSize);
  int ok = 1;
  // &= does not short-circuit, so every key is attempted even after one has failed.
  ok &= PutConfigSetting(kServiceSection, u"JournalDir", journalDir.c_str(), path_);
  ok &= PutConfigSetting(kFsSection, u"JournaledFileSystems", journaledText.c_str(), path_);
  ok &= PutConfigSetting(kFsSection, u"JournalDBSize", size.c_str(), path_);
  ok &= PutConfigSetting(kFsSection, u"NotifyFilter", filter.c_str(), path_);
  for (size_t i = 0; i < records.size() && static_cast<int>(i) < configuredCount; ++i) {
    if (records[i].name.empty()) break;
    std::u16string section = std::u16string(kFsSection) + u"." + records[i].name;
    // The search starts at 28, the first character of the name: 27 for the section name and one
    // for the dot. "C:" thus gets its closing backslash, and "C:\" does not get a second one.
    if (section.find(u'\\', sizeof kFsSection / sizeof(char16_t)) == std::u16string::npos) section += u"\\";
    const std::u16string bytes = hex(records[i].bytes);
    ok &= PutConfigSetting(section, u"JournalDBSize", bytes.c_str(), path_);
  }
  return ok;
}

void DcgJournalSettings::boxesOf(uint32_t filter, bool boxes[JNL_BOX_COUNT]) {
  // The names box stands for two bits: a filter of 0x1 checks it, and filterOf then gives 0x3.
  // Bits without a box are lost on the way through both.
  for (int i = 0; i < JNL_BOX_COUNT; ++i) boxes[i] = (filter & kBoxBits[i]) != 0;
}

uint32_t DcgJournalSettings::filterOf(const bool boxes[JNL_BOX_COUNT]) {
  uint32_t filter = 0;
  for (int i = 0; i < JNL_BOX_COUNT; ++i)
    if (boxes[i]) filter |= kBoxBits[i];
  return filter;
}

int DcgJournalSettings::sizeFromField(const std::u16string& text) {
  size_t i = 0;
  const size_t end = text.size() < 256 ? text.size() : 256;
  while (i < end && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < end && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long n = 0;
  bool any = false;
  for (; i < end && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    any = true;
    // Digits stop being added once n passes 999, so a long number cannot overflow: "12345" stops
    // at 1234 and is refused. "0100" gives 100, and "5 MB" gives 5.
    if (n <= kJnlMaxSizeMb) n = n * 10 + (text[i] - u'0');
  }
  if (!any || negative || n < 1 || n > kJnlMaxSizeMb) return -1;
  return static_cast<int>(n);
}

void DcgJournalSettings::setJournaled(const std::vector<std::u16string>& names) {
  journaled_ = names;
  configuredCount = static_cast<int>(names.size());
  journaledText.clear();
  for (std::u16string n : names) {
    // Each name is a copy, so the text gets "C: " while journaled_ keeps "C:\".
    if (!n.empty() && n.back() == u'\\') n.pop_back();
    journaledText += n + u" ";
  }
}

std::vector<DcgJournalSizeEntry> DcgJournalSettings::sizeEntries() const {
  std::vector<DcgJournalSizeEntry> out;
  for (const std::u16string& name : journaled_) {
    // A matching record wins even when it holds 0, which then shows as 0 megabytes and not as the
    // default.
    uint32_t bytes = defaultSize;
    for (const Record& r : records)
      if (r.name.size() >= 2 && name.size() >= 2 && r.name.compare(0, 2, name, 0, 2) == 0) {
        bytes = r.bytes;
        break;
      }
    std::u16string shown = name;
    if (!shown.empty() && shown.back() == u'\\') shown.pop_back();
    // Whole megabytes only: 1,572,864 bytes show as 1.
    out.push_back({shown, static_cast<int>(bytes / kJnlBytesPerMb)});
  }
  return out;
}

int DcgJournalSettings::setSizeEntries(const std::vector<DcgJournalSizeEntry>& entries) {
  // All sizes are checked before records is cleared, so a refusal keeps the old records. The
  // largest product, 999 * 1,048,576 = 1,047,527,424, also fits a signed 32-bit number.
  for (const DcgJournalSizeEntry& e : entries)
    if (e.megabytes < 0 || e.megabytes > kJnlMaxSizeMb) return 0;
  records.clear();
  for (const DcgJournalSizeEntry& e : entries)
    records.push_back({e.name.substr(0, 2), static_cast<uint32_t>(e.megabytes) * kJnlBytesPerMb});
  return 1;
}
