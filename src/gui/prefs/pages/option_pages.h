// The small pages of the preferences sheet, each a few options:
// DPrefsRestorePage (REPLACE and its all flag), DPrefsAuthorizationPage (the
// password access, the encryption key password and the cipher),
// DPrefsCmdLinePage (quiet output, the scroll prompt and its lines) and
// DPrefsWebClientPage (the client acceptor's HTTP port, the web ports,
// remote access and the managed services), DPrefsNlsPage (the language and
// the date, time and number formats), DPrefsVirtualMachineBackupPage (the
// machines and the host's sign-on, the password masked) and
// DPrefsVarnikPage (the HSM client's stub files).
#pragma once

#include <string>
#include <vector>

#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/prefs_field_check.h"
#include "gui/prefs/prefs_ui.h"

class DPrefsRestorePage : public DPrefsPage {
 public:
  explicit DPrefsRestorePage(DGuiData* model);
  void storeValues() override;

 protected:
  void initPage() override;
  bool onCommand(int id, int code) override;

 private:
  void applyRule();
};

class DPrefsAuthorizationPage : public DPrefsPage {
 public:
  explicit DPrefsAuthorizationPage(DGuiData* model);
  void storeValues() override;

 protected:
  void initPage() override;
  bool onCommand(int id, int code) override;

 private:
  void applyRules();
};

class DPrefsCmdLinePage : public DPrefsPage {
 public:
  explicit DPrefsCmdLinePage(DGuiData* model);
  void storeValues() override;

 protected:
  void initPage() override;
  bool onKillActive() override;
  bool onApply() override;
  bool onCommand(int id, int code) override;

 private:
  void applyLinesRule();
  DPrefsFieldChecks checks_;
};

class DPrefsWebClientPage : public DPrefsPage {
 public:
  explicit DPrefsWebClientPage(DGuiData* model);
  void storeValues() override;

 protected:
  void initPage() override;
  bool onKillActive() override;
  bool onApply() override;
  bool onCommand(int id, int code) override;

 private:
  DPrefsFieldChecks checks_;
};

class DPrefsNlsPage : public DPrefsPage {
 public:
  explicit DPrefsNlsPage(DGuiData* model);
  void storeValues() override;

 protected:
  void initPage() override;
  bool onCommand(int id, int code) override;

 private:
  std::u16string language_;
  std::vector<std::u16string> abbrevs_;  // of the language list's entries
  int date_ = 0, time_ = 0, number_ = 0;
};

class DPrefsVirtualMachineBackupPage : public DPrefsPage {
 public:
  explicit DPrefsVirtualMachineBackupPage(DGuiData* model);
  void storeValues() override;

 protected:
  void initPage() override;
  bool onCommand(int id, int code) override;
};

class DPrefsVarnikPage : public DPrefsPage {
 public:
  explicit DPrefsVarnikPage(DGuiData* model);
  void storeValues() override;

 protected:
  void initPage() override;
  bool onCommand(int id, int code) override;
};
