// The web-client wizard (DSetupWebWizard): installs, updates or removes the
// client acceptor and remote client agent services of the web client, on
// the scheduler wizard's pages (page set 9: the service-choice and the
// service-login and start-now pages) and three of its own: the task page,
// the agent-name page and the remote-access page. An update applies the
// parameters to the acceptor and then, the two names exchanged, to the
// agent. GUI thread only.
#pragma once

#include <memory>

#include "gui/wizards/setup/sched_wizard.h"

// The web client's default service names and port.
inline constexpr char16_t kDefaultAcceptorName[] = u"QLN Client Acceptor";
inline constexpr char16_t kDefaultAgentName[] = u"QLN Remote Client Agent";
inline constexpr long kDefaultAcceptorPort = 1581;

class DSetupWebWizard : public DSetupSchedulerWizard {
 public:
  DSetupWebWizard(DServiceWizardController* controller, DcgServiceParameters* params);
  ~DSetupWebWizard() override;

  int ciGetWizardType() override { return 3; }
  void ciOnSetActive(DWizardPage* page) override;
  int ciOnWizardNext(DWizardPage* page) override;
  int ciOnWizardFinish() override;

  DSetupSchedTaskPage* webTaskPage() const;
  DWizardPage* agentNamePage() const { return agent_name_.get(); }
  DWizardPage* agentParamsPage() const { return agent_params_.get(); }

 private:
  // The installed acceptors that have an agent, from the last to the first.
  void fillAgentAcceptorList(DSetupListPage* page);

  std::unique_ptr<DWizardPage> agent_name_, agent_params_;
};

// Runs the web-client wizard: 0 when it finished, 101 otherwise.
int runWebWizard(optStruct* options, DcgServiceParameters* params);
