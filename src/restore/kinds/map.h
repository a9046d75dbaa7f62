// src/restore/kinds: restores that go their own way.
//
// The operations beside the retrieve loop: deletes and retention events,
// image restores, the NAS and groupware restores through their plug-ins,
// the restore by copying from a local snapshot and the system-object
// restore list.
//
// Files:
//   delete_objects.h/cpp      The deletes and retention events of the restore engine
//   image_restore.h/cpp       The image restore (operation 3)
//   local_copy_restore.h/cpp  The restore from a local snapshot by copying files
//   plugin_restore.h/cpp      The NAS and groupware restores through their plug-ins
//   sysobj_list.h/cpp         DccSystemObjectList: the system-object restore list
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
