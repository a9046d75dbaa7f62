// src/vss/writers: the VSS writers and their components.
//
// Which writers and components take part in a backup or a restore, the
// matching of requests against components, and the synthetic components
// that head the system state.
//
// Prefixes of the file names:
//   vss_writer_rules  the selection rules of writers and components
//   vss_file_requests a writer's file descriptors as the client's requests
//   vss_writer_components the writer-component list the GUI shows
//   vss_system_files  the system writers' own files, their listed names
//   vss_writer_list   the writer-component list from gathered metadata
//   vss_system_writers the system writers and the files they own
//   vss_writer_metadata the requestor's members over the writers' metadata
//                     and status
//   vss_writer_query  the list and a request string without a requestor
//   vss_request_files the requestor's members that add a component's file
//                     requests and expand the system-file rows
//   vss_system_query  the system writers' query, their own files, and the
//                     exclude cache filled before a backup
//
// Files:
//   vss_writer_rules.{h,cpp}  bSkipVssWriter, bSkipVssWritersComponent,
//                             QLNVSSRequestMatch, CreateSystemStateComponent,
//                             CreateBootableSystemComponent,
//                             vssGetComponentServerName, isAppWriter
//   vss_file_requests.{h,cpp} vssFileEntry, copyFileVss2Qln, AddFileToLinkedList
//   vss_writer_components.{h,cpp} vssWriterComponent_t, its entries, the
//                             finished list's order, request strings and
//                             levels, changeQLNTestWriterName,
//                             psSelectVssComponent
//   vss_system_files.{h,cpp}  the system-file tables and their rows by
//                             release, the test-writer filter, the names
//                             the system writers are listed under
//   vss_writer_list.{h,cpp}   vssListWriterComponents: the walk over the
//                             writers' metadata that builds the list
//   vss_system_writers.{h,cpp} vssQuerySystemWriterList: the system writers
//                             by kind, or their files for the exclude cache
//   vss_writer_metadata.{h,cpp} vssRegisteredWriter_t; VssRequestor::
//                             queryWriters, RegisterWriter, GatherWriterStatus
//   vss_writer_query.{h,cpp}  vssQueryComponents, vssGetVssRequestStr
//   vss_request_files.cpp     VssRequestor::AddFileToRequest, AddOneSysFileEntry
//                             (vssSnapshotVolume in vss_file_requests.h)
//   vss_system_query.{h,cpp}  VssRequestor::VssQuerySystemWriters,
//                             addSystemWriterFiles, addServicingFiles,
//                             addTaskFiles, addPerfCounterFiles,
//                             psQuerySystemWriters, vssPrepareBackupExcludeCache
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
