// src/gui/wizards/frame: what every setup wizard stands on.
//
// One library, qel_wizard_frame, on the window layer (src/host/ui):
//
//   wizard.h/cpp              DWizard and DWizardPage: the wizard-mode sheet,
//                             navigation by page id, the hooks, titles and
//                             headings, the bitmaps behind the pages, the
//                             browse helpers
//   service_kinds.h           the service kinds, wizard kinds, tasks and the
//                             slots of the service parameters, with the
//                             table of how each slot is passed
//   service_parameters.h/cpp  DcgServiceParameters, the 29 texts a service
//                             wizard collects, and DcgPasswordScope
//
// Prefixes: D (classes with windows), Dcg (classes without windows), dwiz,
// dcg and DCG_ (free functions and constants). This header declares nothing; keep it current when a file is
// added, renamed or removed here.
#pragma once
