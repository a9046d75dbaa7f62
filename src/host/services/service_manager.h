// The client's services as systemd units: the unit directory and the
// service manager behind one interface, so that nothing but the real
// implementation ever touches the machine's systemd.
//
// A client service named N (a wide name such as "QLN Client Acceptor") is
// the unit "qel-" + N's UTF-8 escaped by systemd.unit's rules + ".service",
// its file written whole (AtomicReplace) into the unit directory:
//
//   [Unit]
//   Description=<N>
//
//   [Service]
//   Type=simple
//   ExecStart=<program> <arguments>      each word quoted, "%" and "$" doubled
//   User=<user>
//   Restart=on-failure
//
//   [Install]
//   WantedBy=multi-user.target
//
// Every line ends with "\n". A unit starts with the machine when it is
// enabled (the automatic start).
//
// The real implementation (sdbus_service_manager.h) writes the unit files
// into the unit directory of the host registry (value "UnitDirectory" of
// kServiceSettingsKey; default /etc/systemd/system, absolute or refused)
// and asks systemd's manager over D-Bus for the rest: no shell and no
// systemctl. The stand-in of the host root (host_root_service_manager.h)
// keeps units and their state under the host root; the wizards' tests use
// it.
//
// Every operation answers 0 or a Win32 error number. Thread-safe as the
// implementations say; the process-wide swap is for start-up and tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Where the host's service settings live (HKEY_LOCAL_MACHINE).
inline constexpr char16_t kServiceSettingsKey[] =
    u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\Services";

// Service errors, as the service control manager numbers them.
enum : uint32_t {
  kErrServiceRequestTimeout = 1053,  // a start or stop did not complete
  kErrServiceDisabled = 1058,        // the unit is masked
  kErrServiceDoesNotExist = 1060,
  kErrServiceCannotAccept = 1061,    // the manager refused the request
  kErrServiceNotActive = 1062,
  kErrServiceProcessAborted = 1067,  // the service's start or stop failed
  kErrServiceDependencyFail = 1068,
  kErrServiceExists = 1073,
  kErrServerUnavailable = 1722,      // no service manager to talk to
};

// What a unit runs.
struct ServiceUnit {
  std::u16string serviceName;
  std::string program;                 // absolute path
  std::vector<std::string> arguments;  // after the program
  std::string user;                    // the account the service runs as
};

// systemd.unit's escaping of a name: "/" becomes "-"; ASCII letters,
// digits, ":", "_" and "." (but a leading ".") stay; every other byte
// becomes "\xNN" (lower-case hexadecimal).
std::string systemdEscape(std::string_view utf8);
// "qel-" + the escaped UTF-8 of the service name + ".service".
std::string serviceUnitName(std::u16string_view serviceName);
// The unit file's bytes (the layout above). 87 (nothing written) for a
// program that is not an absolute path, an empty user, or a name,
// program, argument or user holding a control character (a line end would
// add a directive of its own); a user name is also refused when it holds
// anything but letters, digits, ".", "_" and "-".
uint32_t serviceUnitText(const ServiceUnit& unit, std::string* text);

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // The unit directory (absolute).
  virtual std::string unitDirectory() = 0;
  // Writes the unit file whole (mode 0644); the directory must exist.
  virtual uint32_t writeUnit(const std::string& unit, const std::string& text) = 0;
  // Removes the unit file; 0 also when there is none.
  virtual uint32_t removeUnit(const std::string& unit) = 0;
  // The unit file's bytes; 2 when there is none.
  virtual uint32_t readUnit(const std::string& unit, std::string* text) = 0;
  // The manager rereads the unit files (after a write or a remove).
  virtual uint32_t reload() = 0;
  // The unit starts with the machine, or no longer does.
  virtual uint32_t enable(const std::string& unit) = 0;
  virtual uint32_t disable(const std::string& unit) = 0;
  virtual uint32_t start(const std::string& unit) = 0;
  virtual uint32_t stop(const std::string& unit) = 0;
  // Whether the unit runs now.
  virtual uint32_t isActive(const std::string& unit, bool* active) = 0;
};

// The service manager the process uses: the one of the system bus
// (sdbus_service_manager.h) unless replaced. setServiceManager(nullptr)
// returns to it; the caller keeps ownership of a manager it sets.
ServiceManager& serviceManager();
void setServiceManager(ServiceManager* replacement);

// The unit directory of the host registry's setting (default
// /etc/systemd/system); empty when the setting is not an absolute path.
std::string configuredUnitDirectory();
// Writes a unit file whole into dir (mode 0644) by AtomicReplace, so a
// crash leaves the old bytes or the new; the directory must exist.
uint32_t writeUnitFile(const std::string& dir, const std::string& unit, const std::string& text);

}  // namespace host
