// The small pages of the preferences sheet, each a few options:
// DPrefsRestorePage (REPLACE and its all flag), DPrefsAuthorizationPage (the
// password access, the encryption key password and the cipher),
// DPrefsCmdLinePage (quiet output, the scroll prompt and its lines) and
// DPrefsWebClientPage (the client acceptor's HTTP port, the web ports,
// remote access and the managed services).
#pragma once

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
