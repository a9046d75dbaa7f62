// src/gui/wizards/frame: what every setup wizard stands on.
//
// One library, qel_wizard_frame. So far the part without windows:
//
//   service_kinds.h           the service kinds, wizard kinds, tasks and the
//                             slots of the service parameters, with the
//                             table of how each slot is passed
//   service_parameters.h/cpp  DcgServiceParameters, the 29 texts a service
//                             wizard collects, and DcgPasswordScope
//
// Prefixes: Dcg (classes without windows), dcg and DCG_ (free functions and
// constants). This header declares nothing; keep it current when a file is
// added, renamed or removed here.
#pragma once
