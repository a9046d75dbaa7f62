// The directory-database mount tool of the tests, started by dirmount (or
// by the adaptor itself) as "dsamain.exe -dbpath PATH -ldapPort N". The
// database PATH is an LDIF file; the tool loads it with slapadd into a
// private directory beside it (PATH + ".mount") and executes slapd
// read-only on 127.0.0.1:N, serving anonymous reads only.
//
// QEL_MOUNT_TOOL_MODE changes what it does: "exit" ends at once with 1 (a
// database that cannot be mounted); "idle" writes N to PATH + ".port" and
// sleeps without listening (something else may then answer on N).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::string db, port;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-dbpath") == 0) db = argv[i + 1];
    if (std::strcmp(argv[i], "-ldapPort") == 0) port = argv[i + 1];
  }
  const char* mode = std::getenv("QEL_MOUNT_TOOL_MODE");
  if (db.empty() || port.empty() || (mode != nullptr && std::strcmp(mode, "exit") == 0)) return 1;
  if (mode != nullptr && std::strcmp(mode, "idle") == 0) {
    std::ofstream(db + ".port") << port;
    for (;;) pause();
  }
  const std::string dir = db + ".mount";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/db");
  std::ofstream conf(dir + "/slapd.conf");
  conf << "include /etc/ldap/schema/core.schema\n"
       << "include /etc/ldap/schema/cosine.schema\n"
       << "include /etc/ldap/schema/inetorgperson.schema\n"
       << "include " << QEL_SLAPD_SCHEMA << "\n"
       << "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
       << "pidfile " << dir << "/slapd.pid\n"
       << "database mdb\nmaxsize 67108864\nsuffix \"DC=qel,DC=test\"\n"
       << "directory " << dir << "/db\n";
  conf.close();
  std::string load = "slapadd -q -f '" + dir + "/slapd.conf' -l '" + db + "' >/dev/null 2>&1";
  if (std::system(load.c_str()) != 0) return 1;
  std::ofstream(dir + "/slapd.conf", std::ios::app) << "readonly on\naccess to * by * read\n";
  const std::string conffile = dir + "/slapd.conf";
  const std::string url = "ldap://127.0.0.1:" + port + "/";
  execl("/usr/sbin/slapd", "slapd", "-f", conffile.c_str(), "-h", url.c_str(), "-d", "0", static_cast<char*>(nullptr));
  return 127;
}
