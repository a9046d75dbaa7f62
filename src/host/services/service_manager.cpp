/*
 * Turns a service description into systemd unit text and a unit name, and writes unit files.
 * serviceUnitText() checks every field before it composes anything, then quotes what goes into the
 * command line. writeUnitFile() puts text in place through an atomic replacement. serviceManager()
 * chooses between the system bus manager and a replacement, at each call.
 */
#include "host/services/service_manager.h"

#include <atomic>
#include <cstdio>

#include "host/file_system.h"
#include "host/services/sdbus_service_manager.h"
#include "host/registry.h"
#include "host/utf.h"
#include "host/win_error.h"

namespace host {

namespace {

// A unit file is read line by line, so a newline in a value would start a directive of its own.
bool hasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool validUser(std::string_view user) {
  if (user.empty() || user.front() == '-') return false;
  // The name is written unquoted after User=, so only these ASCII characters pass.
  for (unsigned char c : user) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Specifiers ("%") taken literally.
std::string literal(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += c;
    out += c;
  }
  return out;
}

// One word of a command line: between double quotes, with "\" and """
// escaped as the unit's C-style escapes read them.
std::string quotedWord(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    // Doubled, or systemd would expand % as a specifier and $ as a variable: 50% $x becomes "50%%
    // $$x".
    if (c == '%' || c == '$') out += c;
    out += c;
  }
  out += '"';
  return out;
}

std::atomic<ServiceManager*> gReplacement{nullptr};

}  // namespace

std::string systemdEscape(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c == '/') {
      out += '-';
      continue;
    }
    // A hyphen is escaped because a plain one stands for a slash: "a b-c/d" gives "a\x20b\x2dc-d".
    // A leading dot is escaped too. Bytes are taken singly, so a two-byte UTF-8 character gives
    // two escapes.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == ':' || c == '_' || (c == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string serviceUnitName(std::u16string_view serviceName) {
  return "qel-" + systemdEscape(toUtf8(serviceName)) + ".service";
}

uint32_t serviceUnitText(const ServiceUnit& unit, std::string* text) {
  const std::string name = toUtf8(unit.serviceName);
  if (name.empty() || hasControl(name) || name.find_first_of("/\\") != std::string::npos)
    return kErrInvalidParameter;
  if (unit.program.empty() || unit.program.front() != '/' || hasControl(unit.program))
    return kErrInvalidParameter;
  for (const std::string& a : unit.arguments)
    if (hasControl(a)) return kErrInvalidParameter;
  if (!validUser(unit.user)) return kErrInvalidParameter;
  std::string t;
  t += "[Unit]\n";
  t += "Description=" + literal(name) + "\n";
  t += "\n[Service]\n";
  t += "Type=simple\n";
  t += "ExecStart=" + quotedWord(unit.program);
  for (const std::string& a : unit.arguments) t += " " + quotedWord(a);
  t += "\n";
  t += "User=" + unit.user + "\n";
  t += "Restart=on-failure\n";
  t += "\n[Install]\n";
  t += "WantedBy=multi-user.target\n";
  *text = std::move(t);
  return 0;
}

std::string configuredUnitDirectory() {
  std::u16string value;
  // A missing, unreadable or empty setting falls back to the default; a relative path gives an
  // empty string, which writeUnitFile() answers with kErrPathNotFound.
  if (regGetString(RegHive::LocalMachine, kServiceSettingsKey, u"UnitDirectory", &value) != 0 ||
      value.empty())
    return "/etc/systemd/system";
  const std::string dir = toUtf8(value);
  return dir.front() == '/' ? dir : std::string();
}

uint32_t writeUnitFile(const std::string& dir, const std::string& unit, const std::string& text) {
  if (dir.empty() || dir.front() != '/') return kErrPathNotFound;
  if (unit.empty() || unit.find('/') != std::string::npos || unit == "." || unit == "..")
    return kErrInvalidName;
  AtomicReplace replace(dir + "/" + unit);
  uint32_t rc = replace.begin();
  if (rc != 0) return rc;
  replace.setCommitMode(0644, -1, -1);
  size_t written = 0;
  rc = replace.file()->write(text.data(), text.size(), &written);
  // A short write without an error counts as a full disk, so a truncated unit is abandoned rather
  // than committed.
  if (rc == 0 && written != text.size()) rc = kErrDiskFull;
  if (rc != 0) {
    replace.abandon();
    return rc;
  }
  return replace.commit();
}

ServiceManager& serviceManager() {
  // Created once and never deleted, even while a replacement is set; this opens no connection yet.
  static ServiceManager* real = systemBusServiceManager();
  ServiceManager* r = gReplacement.load();
  return r != nullptr ? *r : *real;
}

void setServiceManager(ServiceManager* replacement) { gReplacement = replacement; }

}  // namespace host
