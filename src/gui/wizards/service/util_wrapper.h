// The service utility wrapper (QELUtilWrapper): the only caller of the
// service utility library (qlnutil.h) for the setup wizards. The service
// wizard controller owns one; it installs, updates, removes, starts and
// lists services, reads and deletes their stored settings, and hands the
// wizard's parameter slots (DcgServiceParameters) to the library as its
// numbered settings.
//
// Secrets: a node password the library finds stored never fills slot 5:
// the slot gets kQlnPasswordUnchanged, which the library takes as "keep the
// stored one"; nothing here copies a password into the library's parameter
// block, and the destructor wipes its password fields.
//
// Boxes: 24466 for a failed start, 7420 and 7419 for the account update;
// the library's own events through utilProgress. Used on the GUI thread.
#pragma once

#include <string>
#include <vector>

#include "common/string/dstring.h"
#include "common/string/qschar.h"
#include "gui/wizards/frame/service_parameters.h"
#include "gui/wizards/service/qlnutil.h"

struct optStruct;

// The library's service type of a wizard service kind (DCG_SERVICE_*);
// -1 for another number.
int utilServiceType(int kind);

class QELUtilWrapper {
 public:
  QELUtilWrapper();
  virtual ~QELUtilWrapper();
  QELUtilWrapper(const QELUtilWrapper&) = delete;
  QELUtilWrapper& operator=(const QELUtilWrapper&) = delete;

  // Creates the service from the selected settings (selectServiceOptions
  // first) and stores them with it: 1, or 0 when either step failed.
  virtual int installService(const qsChar* name, int kind, DcgServiceParameters* params);
  // Stops the service when it runs, then removes it: 1 removed.
  virtual int removeService(const qsChar* name);
  // Changes the account when slot 13 or 15 changed, then (but for the
  // journal service) stores the selected settings: 1, 0 when the account
  // could not be changed.
  virtual int updateService(const qsChar* name, int kind, DcgServiceParameters* params);
  // Selects the installed service's settings (its start type, account and
  // stored settings) and sets the parameter block's service directory: 1,
  // 0 when there is no such service.
  virtual int loadServiceConfiguration(const qsChar* name, DcgServiceParameters* params);
  // The names of the installed services of the kinds (DCG_SERVICE_* bits),
  // in the library's order; *count 0 and no names when none.
  virtual void listInstalledServices(std::vector<DString>* names, int* count, int kinds);
  // A fresh selection for this machine (slot 26 YES or unset) or for the
  // machine of slot 6: 1 when the registry is reachable.
  virtual int connectTarget(DcgServiceParameters* params);

  // Hands the slots of the kind and task to the library, with the name.
  int selectServiceOptions(const qsChar* name, int kind, int task, DcgServiceParameters* params);
  // Slots 0 to 20 take the library's values where it holds one or the slot
  // is unset; slot 28 follows the block's SESSIONINITIATION; on update a
  // stored node password puts kQlnPasswordUnchanged into slot 5.
  void readBackParameters(int task, DcgServiceParameters* params, const optStruct* clientBlock);
  // 1 when the service runs or was started; a failed start shows 24466.
  int startService(const qsChar* name);
  // The stored setting of the slot of the service: 1, or 0 when there is
  // no such service.
  int readServiceOption(const qsChar* name, int slot, DString* out);
  // loadServiceConfiguration, then slot 2 and the node name from the
  // service's settings and, when the node has a stored password,
  // kQlnPasswordUnchanged in slot 5.
  int loadServiceIntoParameters(const qsChar* name, DcgServiceParameters* params);
  // Deletes the slot's stored setting of the service whose settings were
  // loaded last (readServiceOption of that service first).
  int deleteServiceParameter(const qsChar* name, int slot);
  int deleteServiceEntry(const qsChar* name, int kind);
  // Stores the acceptor's managed scheduler (setting 31) or its agent (30).
  int setAcceptorScheduler(const qsChar* acceptor, const qsChar* scheduler);
  int setAcceptorAgent(const qsChar* acceptor, const qsChar* agent);
  // No cluster software runs here: empties the cluster name and flag, 0.
  int findClusterName();

 private:
  int setAcceptorLink(const qsChar* acceptor, int setting, const qsChar* other);
  void targetMachine(DcgServiceParameters* params);

  qlnServiceParameters* params_ = nullptr;
  qlnServiceSettings* settings_ = nullptr;
  qsChar message_[kQlnMessageChars + 1] = {};
};

// The text of a library error code (one static buffer, overwritten by each
// call).
const qsChar* utilErrorText(int code);
// The library's progress callback: the event's text from messages, shown
// in an OK box when show (as a 16-bit value) is 1 (error) or 2.
int utilProgress(int event, int show, const qsChar* a, const qsChar* b, const qsChar* c,
                 const qsChar* d, const qsChar* e);
// The text utilProgress builds for an event (for the box and the tests).
std::u16string utilProgressText(int event, int show, const qsChar* a, const qsChar* b,
                                const qsChar* c, const qsChar* d, const qsChar* e);
