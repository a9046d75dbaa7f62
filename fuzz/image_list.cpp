// The image layer over a server whose bytes are the input, through the
// image plug-in of the tree (loaded from the client directory's plug-in
// folder, as the client loads it): the node's file spaces that the image
// object loads first, the plug-in's image query and the delete list of an
// image backup delete (active, inactive or all versions, a point in time
// and from and to dates) built from its answers.
//
// Whatever the server says: every image of the list is one the server
// named (an object id), under the image names of the request's file
// space, and the list holds no more images than the server sent answers.
//
// Input: byte 0: bits 0-1 the versions (active, inactive, all), bit 2 a
// point in time, bit 3 a from date, bit 4 a to date (each the date of
// bytes 1-7); the rest is what the server sends.
//
// Links: qel_client
// Plug-ins: pi_image
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "client/client_modules.h"
#include "common/util/client_util.h"
#include "common/util/mem_pool.h"
#include "fileio/names/file_spec.h"
#include "fuzz_support.h"
#include "options/opt_block.h"
#include "platform/pi_image_format.h"
#include "platform/pi_registry.h"
#include "quick_clock.h"
#include "restore/control/rest_obj.h"
#include "restore/kinds/image_restore.h"
#include "restore/list/rest_list.h"
#include "restore/list/restore_spec.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session_memory_peer.h"
#include "snapshot/image_object.h"

#if defined(__SANITIZE_ADDRESS__)
#define QELFUZZ_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QELFUZZ_LSAN 1
#endif
#endif
#ifdef QELFUZZ_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The smallest answer: a basic verb header.
constexpr size_t kSmallestAnswer = 4;

int answer(int, RestStatusInfo*, void*, int, uint32_t, uint32_t, double, int) { return RS_ANSWER_GO_ON; }

// What the client's start-up makes once and keeps for the process (the
// plug-in registry, the client utilities) is no run's leak.
struct Setup {
  Setup() {
#ifdef QELFUZZ_LSAN
    __lsan_disable();
#endif
    qelfuzz::useQuickClock();
    // The image plug-in's own session (signed on through the same peer)
    // is made from the process's options.
    optSetGlobalOptions(qelfuzz::sessionOptions());
    const std::string client = qelfuzz::Dir() + "/client";
    std::filesystem::create_directories(client + "/plugins");
    std::filesystem::copy_file(QEL_FUZZ_PLUGIN_pi_image, client + "/plugins/pi_image.so",
                               std::filesystem::copy_options::overwrite_existing);
    setenv("QEL_DIR", client.c_str(), 1);
    qsRegisterServiceTables();
    qsSetClientUtil(new ClientUtil);
    PiLoadPlugins();
#ifdef QELFUZZ_LSAN
    __lsan_enable();
#endif
    if (!PiIsTypeAvailable(PI_TYPE_IMAGE)) qelfuzz::Fail("the image plug-in is not loaded");
  }
};

std::u16string text(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 8) return 0;
  const uint8_t flags = data[0];
  qsDate date;
  std::memcpy(&date, data + 1, sizeof date);
  Sess* s = qelfuzz::openMemorySession(data + 8, size - 8, false);
  uint8_t map[16] = {};
  funcMapSet(map, IMG_FUNC_IMAGE);
  sessSetServerFuncMap(s, map);
  sessSetString(s, sessAttrId::node, u"FUZZNODE");

  RestoreSpec* spec = new_RestoreSpec(-1);
  fileSpec* src = fmNewFileSpec(u"Q:", u"", u"");
  fmSetFsID(src, 1);
  if (spec == nullptr || src == nullptr || rsInitSpec(spec, s, src, nullptr, RS_FUNC_IMAGE_DELETE, 1) != 0)
    std::abort();
  fmDeleteFileSpec(src);
  spec->delVersions = (flags & 3) % 3;
  if (flags & 4) spec->pitSet = 1, spec->pitDate = date;
  if (flags & 8) spec->fromDateSet = 1, spec->fromDate = date;
  if (flags & 0x10) spec->toDateSet = 1, spec->toDate = date;
  RestObj* obj = rsNewRestObj(s, RP_TYPE_RESTORE, answer, nullptr);
  if (obj == nullptr) std::abort();
  (void)rpBuildImageDelList(obj, spec);
  if (obj->restList.count > (size - 8) / kSmallestAnswer) qelfuzz::Fail("more images than the server sent answers");
  const std::u16string hl = std::u16string(u"\\") + kPiImgHl, ll = std::u16string(u"\\") + kPiImgLl;
  for (uint32_t i = 0; i < obj->restList.count; ++i) {
    const RestListEntry* e = obj->restList.entries[i];
    if (e->objId[0] == 0 && e->objId[1] == 0) qelfuzz::Fail("an image the server did not name");
    if (text(e->fs) != u"Q:" || text(e->hl) != hl || text(e->ll) != ll)
      qelfuzz::Fail("an image listed under other names");
  }
  rsFreeRestObj(obj);
  rsFreeSpecExtras(spec);
  sessRelease(&s);
  return 0;
}
