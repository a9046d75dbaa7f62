/*
 * Encodes the policy set as nested items, from the inside out: copy groups are built first, then
 * wrapped in their class, and the classes are appended to the answers. Every level goes through
 * the same item writer, so a container differs from a plain value only in that its bytes are items
 * themselves.
 */
#include "server_policy.h"

#include <cstdint>

#include "server_policy_format.h"

namespace qelserver {

namespace {

// The storage pools the stand-in names as destinations.
constexpr char kArchivePool[] = "ARCHIVEPOOL";
constexpr char kSpaceMgmtPool[] = "SPACEMGPOOL";

// The length counts its own 4-byte header, so a u16 value makes an item of 6 bytes and an empty
// text one of 4. It must fit 16 bits, which leaves at most 65531 bytes for the content.
void item(std::string* out, uint16_t code, const std::string& bytes) {
  const size_t n = bytes.size() + 4;
  out->push_back(static_cast<char>(n >> 8));
  out->push_back(static_cast<char>(n & 0xFF));
  out->push_back(static_cast<char>(code >> 8));
  out->push_back(static_cast<char>(code & 0xFF));
  out->append(bytes);
}
std::string u8(unsigned v) { return std::string(1, static_cast<char>(v)); }
// Each half is cut to its low byte, high byte first: 300 becomes 1, 44.
std::string u16(unsigned v) { return u8(v >> 8) + u8(v & 0xFF); }
std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }

std::string backupGroup(const ConfigClass& k) {
  std::string g;
  item(&g, PS_GROUP_NAME, kCopyGroupName);
  item(&g, PS_GROUP_NUMBER, u32(k.number));
  item(&g, PS_GROUP_FREQUENCY, u16(k.frequency));
  item(&g, PS_GROUP_VERSIONS_EXIST, u16(k.versionsExist));
  item(&g, PS_GROUP_VERSIONS_DELETED, u16(k.versionsDeleted));
  item(&g, PS_GROUP_RETAIN_EXTRA, u16(k.retainExtra));
  item(&g, PS_GROUP_RETAIN_ONLY, u16(k.retainOnly));
  item(&g, PS_GROUP_SERIALIZATION, u8(k.serialization));
  item(&g, PS_GROUP_MODE, u8(k.mode));
  item(&g, PS_GROUP_DESTINATION, k.destination);
  item(&g, PS_GROUP_4126, "");
  item(&g, PS_GROUP_4120, u8(k.lanFree ? 1 : 0));  // the LAN-free destination
  item(&g, PS_GROUP_4125, u8(0));
  item(&g, PS_GROUP_4130, u8(0));
  return g;
}

// Only the number and the days kept come from the class; the rest is fixed, the destination
// included.
std::string archiveGroup(const ConfigClass& k) {
  std::string g;
  item(&g, PS_GROUP_NAME, kCopyGroupName);
  item(&g, PS_GROUP_NUMBER, u32(k.number));
  item(&g, PS_GROUP_FREQUENCY, u16(0));
  item(&g, PS_GROUP_RETAIN_VERSIONS, u16(k.archiveDays));
  item(&g, PS_GROUP_SERIALIZATION, u8(1));
  item(&g, PS_GROUP_MODE, u8(2));
  item(&g, PS_GROUP_DESTINATION, kArchivePool);
  item(&g, PS_GROUP_4120, u8(0));
  item(&g, PS_GROUP_4125, u8(0));
  item(&g, PS_GROUP_4140, u8(0));
  item(&g, PS_GROUP_4150, u16(0));
  return g;
}

std::string managementClass(const ConfigClass& k) {
  std::string c;
  item(&c, PS_CLASS_NAME, k.name);
  item(&c, PS_CLASS_DESCRIPTION, "");
  item(&c, PS_CLASS_NUMBER, u32(k.number));
  item(&c, PS_CLASS_SPACE_MGMT, u8(3));
  item(&c, PS_CLASS_MIGRATION_DAYS, u16(0));
  item(&c, PS_CLASS_BACKUP_BEFORE_MIGRATION, u8(1));
  item(&c, PS_CLASS_MIGRATION_DESTINATION, kSpaceMgmtPool);
  item(&c, PS_CLASS_3080, u8(0));
  item(&c, PS_CLASS_3085, u8(0));
  item(&c, PS_CLASS_3090, u8(0));
  item(&c, PS_BACKUP_GROUP, backupGroup(k));
  // Zero archive days means the class takes no archive copies, and the group is left out entirely.
  if (k.archiveDays != 0) item(&c, PS_ARCHIVE_GROUP, archiveGroup(k));
  std::string out;
  // The container's length precedes its content, so the class is wrapped only once all its items
  // are in.
  item(&out, PS_CLASS, c);
  return out;
}

}  // namespace

std::vector<std::string> policySetReplies(const Config& config) {
  const ConfigClass& def = config.classByNumber(config.defaultClass);
  std::string first;
  item(&first, PS_DOMAIN, config.domain);
  item(&first, PS_POLICY_SET, config.policySet);
  item(&first, PS_ACTIVATED, std::string(7, '\0'));
  item(&first, PS_DEFAULT_CLASS, def.name);
  item(&first, PS_DEFAULT_CLASS_NUMBER, u32(def.number));
  // The default class doubles as the grace-period class.
  item(&first, PS_GRACE_CLASS_NUMBER, u32(def.number));
  item(&first, PS_GRACE_BACKUP_RETENTION, u16(0));
  item(&first, PS_GRACE_ARCHIVE_RETENTION, u16(0));
  // Starting with the top-level items keeps out non-empty, which back() below relies on, and
  // counts them against the first answer's limit.
  std::vector<std::string> out{first};
  for (const ConfigClass& k : config.classes) {
    const std::string c = managementClass(k);
    // With 32000 bytes already in, a class of 800 would pass 32728 and opens a new answer; classes
    // are never split.
    if (out.back().size() + c.size() > kPolicyItemsPerVerb) out.emplace_back();
    out.back() += c;
  }
  return out;
}

}  // namespace qelserver
