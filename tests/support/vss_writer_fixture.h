// A machine's VSS writers for the tests of the writer code, as the
// shadow-copy stand-in reads them: the system writers (bootable and
// system service, with single, wildcarded, recursive, volume-GUID,
// variable and relative file paths), FRS with its sysvol and another
// component, Exchange with a storage group, a database and a replica,
// SQL Server, MSDE, ASR, a "QLN" test writer and one writer of the other
// usage type (4); and the files they name, as a tree below the directory
// that stands for C: in the test's volume table (fixtureFileTree).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "host/vss/vss_documents.h"
#include "support/fake_vss.h"

namespace qeltest {

inline host::vssdoc::Component fixtureComponent(const std::u16string& logicalPath, const std::u16string& name,
                                                const std::u16string& caption,
                                                std::vector<host::vssdoc::FileDesc> files,
                                                bool selectable = true) {
  host::vssdoc::Component c;
  c.type = host::kVssCtFileGroup;
  c.logicalPath = logicalPath;
  c.name = name;
  c.caption = caption;
  c.selectable = selectable;
  c.files = std::move(files);
  return c;
}

inline constexpr char16_t kFixtureExchangeStore[] =
    u"Microsoft Exchange Server\\Microsoft Information Store\\EXSRV1";
inline constexpr char16_t kFixtureExchangeSg[] = u"6a3e2d34-5b1c-4c8e-9d0f-1a2b3c4d5e6f";
inline constexpr char16_t kFixtureExchangeDb[] = u"0badcafe-0001-0002-0003-000000000004";

// The writers, in the order the stand-in gathers them (by file name).
inline std::vector<host::vssdoc::Writer> fixtureWriters(const std::u16string& cVolume) {
  using host::vssdoc::Writer;
  std::vector<Writer> w;
  auto add = [&](const std::u16string& name, uint32_t n, host::VssUsageType usage) -> Writer& {
    Writer x = FakeVss::writer(name, n, usage);
    x.components.clear();
    w.push_back(x);
    return w.back();
  };
  Writer& sys = add(u"System Writer", 1, host::kVssUtBootableSystemState);
  sys.components.push_back(fixtureComponent(
      u"", u"System Files", u"System Files",
      {{u"C:\\Windows\\System32", u"ntoskrnl.exe", false, u""},
       {u"C:\\Windows\\System32", u"*.dll", false, u""},
       {u"C:\\Windows\\System32", u"ntdll?.dll", false, u""},
       {u"C:\\Windows\\Fonts", u"*", true, u""},
       {cVolume + u"Boot", u"bcd", false, u""},
       {u"%SystemRoot%\\inf", u"*.inf", false, u""},
       {u"drivers", u"*.sys", false, u""}}));
  sys.components.push_back(fixtureComponent(u"", u"Win32 Services Files", u"Services",
                                            {{u"C:\\Program Files\\Svc", u"svc.exe", false, u""}}));
  sys.excludes.push_back({u"C:\\Windows\\System32", u"pagefile.sys", false, u""});
  add(u"Registry Writer", 2, host::kVssUtBootableSystemState)
      .components.push_back(fixtureComponent(u"", u"Registry", u"Registry",
                                             {{u"C:\\Windows\\System32\\config", u"SAM", false, u""}}));
  add(u"COM+ REGDB Writer", 3, host::kVssUtBootableSystemState)
      .components.push_back(fixtureComponent(u"", u"COM+ REGDB", u"COM+ REGDB",
                                             {{u"C:\\Windows\\Registration", u"*.clb", false, u""}}));
  add(u"WMI Writer", 4, host::kVssUtSystemService)
      .components.push_back(fixtureComponent(u"WMI", u"WMI", u"Windows Managment Instrumentation",
                                             {{u"C:\\Windows\\System32\\wbem\\Repository", u"*", true, u""}}));
  Writer& frs = add(u"FRS Writer", 5, host::kVssUtBootableSystemState);
  frs.components.push_back(fixtureComponent(u"sysvol", u"c129e9f1-8ef2-41ff-b1c92726e232fe40", u"SYSVOL",
                                            {{u"C:\\Windows\\SYSVOL", u"*", true, u""}}));
  frs.components.push_back(fixtureComponent(u"domain dfs", u"other set", u"Other",
                                            {{u"C:\\Dfs", u"*", true, u""}}));
  Writer& ex = add(u"Microsoft Exchange Writer", 6, host::kVssUtUserData);
  ex.components.push_back(fixtureComponent(kFixtureExchangeStore, kFixtureExchangeSg, u"First Storage Group",
                                           {{u"C:\\Exch\\SG1", u"E00*.log", false, u""},
                                            {u"C:\\Exch\\SG1", u"E00.chk", false, u""}}));
  ex.components.push_back(fixtureComponent(std::u16string(kFixtureExchangeStore) + u"\\" + kFixtureExchangeSg,
                                           kFixtureExchangeDb, u"Mailbox Database",
                                           {{u"C:\\Exch\\SG1", u"priv1.edb", false, u""}}, false));
  ex.components.push_back(fixtureComponent(
      u"Microsoft Exchange Server\\Microsoft Information Store\\Replica\\EXSRV1\\" +
          std::u16string(kFixtureExchangeSg),
      kFixtureExchangeDb, u"Replica Database", {{u"C:\\Exch\\Replica", u"priv1.edb", false, u""}}, false));
  add(u"SqlServerWriter", 7, host::kVssUtUserData)
      .components.push_back(fixtureComponent(u"SQL1\\INST1", u"master", u"",
                                             {{u"C:\\Sql\\Data", u"master.mdf", false, u""}}));
  add(u"MSDEWriter", 8, host::kVssUtSystemService)
      .components.push_back(fixtureComponent(u"SQL2", u"msdb", u"", {{u"C:\\Msde", u"msdb.mdf", false, u""}}));
  add(u"ASR Writer", 9, host::kVssUtBootableSystemState)
      .components.push_back(fixtureComponent(u"ASR", u"ASR Config", u"ASR", {{u"C:\\Asr", u"*", true, u""}}));
  add(u"QLNTest Writer", 10, host::kVssUtBootableSystemState)
      .components.push_back(fixtureComponent(u"", u"Test Files", u"Test", {{u"C:\\QlnTest", u"t.dat", false, u""}}));
  add(u"Other Usage Writer", 11, host::kVssUtOther)
      .components.push_back(fixtureComponent(u"", u"Other", u"Other", {{u"C:\\Other", u"o.dat", false, u""}}));
  add(u"Empty Writer", 12, host::kVssUtUserData);
  return w;
}

// File names that keep the gathering in the order of fixtureWriters.
inline void addFixtureWriters(FakeVss& vss, const std::u16string& cVolume) {
  int n = 0;
  for (const auto& w : fixtureWriters(cVolume)) {
    char file[16];
    std::snprintf(file, sizeof file, "w%02d", ++n);
    vss.addWriter(w, file);
  }
}

// The files of fixtureWriters below C:, relative to its directory, with
// a few neighbours no writer names. The System Writer's "%SystemRoot%\inf"
// and its relative "drivers" (taken below "%SystemRoot%\system32") lie
// in the Windows directory's lower-case "system32" and in "inf": Linux
// names keep their case.
inline const std::vector<std::string>& fixtureFileTree() {
  static const std::vector<std::string> files = {
      // System Writer: single files, the exclude, "*" and "?" names, a tree.
      "Windows/System32/ntoskrnl.exe",
      "Windows/System32/pagefile.sys",
      "Windows/System32/hal.dll",
      "Windows/System32/kernel32.dll",
      "Windows/System32/ntdll1.dll",
      "Windows/System32/ntdll12.dll",  // not "ntdll?.dll"
      "Windows/System32/notepad.exe",  // no writer's
      "Windows/Fonts/arial.ttf",
      "Windows/Fonts/legacy/old.fon",
      "Boot/bcd",                      // named through the volume's GUID
      "Windows/inf/machine.inf",       // through %SystemRoot%
      "Windows/system32/drivers/disk.sys",  // a relative path
      "Program Files/Svc/svc.exe",
      // The other system writers.
      "Windows/System32/config/SAM",
      "Windows/Registration/R000001.clb",
      "Windows/System32/wbem/Repository/OBJECTS.DATA",
      "Windows/SYSVOL/domain/Policies/gpt.ini",
      "Dfs/share/readme.txt",
      "QlnTest/t.dat",
      "Other/o.dat",
      "Asr/asr.sif",
      // The application writers.
      "Exch/SG1/E00.log",
      "Exch/SG1/E0000001.log",
      "Exch/SG1/E00.chk",
      "Exch/SG1/priv1.edb",
      "Exch/Replica/priv1.edb",
      "Sql/Data/master.mdf",
      "Msde/msdb.mdf",
  };
  return files;
}

// Writes fixtureFileTree below cDirectory (each file holds its own name).
inline void addFixtureFiles(const std::string& cDirectory) {
  for (const std::string& f : fixtureFileTree()) {
    const std::filesystem::path p = std::filesystem::path(cDirectory) / f;
    std::filesystem::create_directories(p.parent_path());
    host::replaceFileContents(p.string(), f);
  }
}

}  // namespace qeltest
