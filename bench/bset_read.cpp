// bench_bset_read: the backup-set mode's reading of a local set, against
// dd on the same file.
//   ours: the media session of the virtual server mounts the set's one
//         file volume (the client's answer to its volume question comes
//         over a socket pair), finds the node's object set
//         (LocateObjectSet) and reads every verb of the set behind it
//         (readVerb) to the set's master table: the work of a no-query
//         restore of the whole set but the sending.
//   dd:   `dd if=SET bs=32k of=/dev/null`.
// And the same from a tape: the set laid on a tape image (labels, a tape
// mark, blocks of 256 KiB) that the host's tape-image stand-in drive reads
// (host/tape_image.h; the host root is the bench's directory), against
// `dd if=IMAGE bs=256k of=/dev/null`.
// The set is written first by the backup-set writer of the tests (members
// of 4 MiB in FramedData verbs), the image from it, and both are read once
// untimed, so that all read from the page cache. Each of kRounds rounds
// times ours and dd in turn, file then tape; prints each round, the
// medians and the ratios ours/dd of the rates (the target is at least
// 0.8).
//
// Usage: bench_bset_read [MB]   (or BENCH_BSET_MB; default 256). The set
// goes to a directory below BENCH_DIR (else TMPDIR, else /tmp), removed at
// the end.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/core/comm_obj.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "host/host_root.h"
#include "host/tape_image.h"
#include "options/opt_struct.h"
#include "support/bset/backup_set_writer.h"
#include "support/comm_process_env.h"
#include "support/peers/sockpair_method.h"
#include "vserver/bset/bset_locate.h"
#include "vserver/media/pvr_session.h"
#include "vserver/vs_buffer_pool.h"
#include "vserver/vs_session.h"

namespace {

constexpr int kRounds = 5;
constexpr size_t kMemberBytes = size_t{4} << 20;
constexpr uint32_t kTapeBlock = 0x40000;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The client's GetVolumeInfoResp naming a volume of the device class
// (1 file, 2 tape), default records.
std::string volumeAnswer(const std::string& path, uint8_t deviceClass) {
  std::string v(38, '\0');
  auto* b = reinterpret_cast<uint8_t*>(v.data());
  b[2] = 8;
  b[3] = 0xA5;
  putU32BE(b + 4, 0x10001);
  putU32BE(b + 8, static_cast<uint32_t>(38 + path.size()));
  b[12] = 2;
  b[13] = deviceClass;
  putU16BE(b + 16, static_cast<uint16_t>(path.size()));
  return v + path;
}

// Writes a set of about mb MiB to path; its size.
uint64_t writeSet(const std::string& path, size_t mb) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  qeltest::BackupSetWriter w;
  qeltest::BackupSetWriter::SetOptions o;
  o.node = "NODE";
  o.utf8 = false;
  w.beginSet(o);
  w.addFileSpace(u"Q:");
  std::string data(kMemberBytes, '\0');
  uint64_t x = 88172645463325252ull;
  for (size_t i = 0; i < data.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    data[i] = static_cast<char>(x);
  }
  uint64_t size = 0;
  for (size_t i = 0; i < std::max<size_t>(1, mb / 4); ++i) {
    w.addMember(u"Q:", u"\\bench", u"\\f" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                                           std::u16string(1, static_cast<char16_t>(u'a' + i / 26 % 26)),
                1, "", data);
    const std::string part = w.drain();
    out.write(part.data(), static_cast<std::streamsize>(part.size()));
    size += part.size();
  }
  const std::string tail = w.finish();
  out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  return size + tail.size();
}

// The set at setPath laid on a tape image at imagePath: the labels and a
// tape mark, the set in blocks of kTapeBlock, a tape mark. Its size, or 0.
uint64_t writeTapeImage(const std::string& setPath, const std::string& imagePath) {
  std::ifstream in(setPath, std::ios::binary);
  std::ofstream out(imagePath, std::ios::binary | std::ios::trunc);
  std::string image = host::tapeImageStart();
  auto labels = qeltest::BackupSetWriter::tapeImage("QEL001", "", kTapeBlock, false);
  labels.pop_back();  // the closing mark comes after the data
  for (const auto& r : labels) {
    if (r.mark) host::tapeImageAppendMark(&image);
    else host::tapeImageAppendBlock(&image, r.bytes);
  }
  std::string block(kTapeBlock, '\0');
  for (;;) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    host::tapeImageAppendBlock(&image, block.substr(0, got));
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    image.clear();
  }
  host::tapeImageAppendMark(&image);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  out.close();
  return out ? std::filesystem::file_size(imagePath) : 0;
}

// One read of the set by the media session from the volume path of the
// device class: seconds, or a negative value when it did not read the
// whole set to its last verb.
double ours(const std::string& path, uint8_t deviceClass) {
  qeltest::commProcessSetUp();
  const int pool = MP_CREATE(64);
  auto method = std::make_unique<qeltest::SockpairMethod>(COMM_METHOD_TCPIP, false);
  CommObj* obj = new_CommObj(pool);
  fifoQueue* buffers = vsBufferPoolCreate(3);
  double took = -1;
  if (obj != nullptr && commLoad(obj, COMM_METHOD_TCPIP) == 0 && buffers != nullptr) {
    auto s = std::make_unique<DccVirtualServerSession>(obj);
    s->setBufferPool(buffers);
    if (s->sessInit() == 0 && s->sessOpen() == 0) {
      method->peerSend(volumeAnswer(path, deviceClass));
      const auto start = std::chrono::steady_clock::now();
      bool whole = false;
      {
        DccPvrSession media(s.get());
        DFccBuffer verb(static_cast<int>(VERB_BUFFER_LEN));
        int rc = media.mountVolume(s.get(), 1, 1);
        if (rc == 0) rc = LocateObjectSet(&verb, &media, DString(u"NODE"), BSET_ANY_DATA_TYPE);
        while (rc == 0 && !whole) {
          rc = media.readVerb(&verb);
          // The master table's index is the stream's last verb.
          whole = rc == 0 && verbCode(verb.data) == 0x1A00;
        }
        media.dismountVolume();
      }
      took = whole ? seconds(start) : -1;
      method->peerDrain();
      s->sessClose();
      s->sessTerm();
    }
  }
  if (buffers != nullptr) vsBufferPoolDestroy(buffers);
  MP_DESTROY(pool);
  method.reset();
  qeltest::commProcessTearDown();
  return took;
}

double dd(const std::string& path, const char* bs) {
  const std::string command = "dd if='" + path + "' bs=" + bs + " of=/dev/null status=none";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: bench_bset_read [MB]   (BENCH_BSET_MB, BENCH_DIR)\n");
    return 0;
  }
  size_t mb = 256;
  if (const char* e = std::getenv("BENCH_BSET_MB")) mb = std::strtoul(e, nullptr, 10);
  if (argc > 1) mb = std::strtoul(argv[1], nullptr, 10);
  if (mb == 0) mb = 4;
  const char* base = std::getenv("BENCH_DIR");
  if (base == nullptr) base = std::getenv("TMPDIR");
  std::string dir = std::string(base != nullptr ? base : "/tmp") + "/bench_bset.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string set = dir + "/set.vol";
  const uint64_t bytes = writeSet(set, mb);
  const double mib = static_cast<double>(bytes) / 1048576.0;
  std::printf("backup set of %.1f MiB (members of %zu MiB)\n", mib, kMemberBytes >> 20);
  // The tape drive "/dev/nst0" of the host's stand-in.
  std::filesystem::create_directories(dir + "/tapes");
  host::setHostRoot(dir);
  const std::string image = dir + "/tapes/nst0";
  const uint64_t imageBytes = writeTapeImage(set, image);
  const double imageMib = static_cast<double>(imageBytes) / 1048576.0;
  std::printf("tape image of %.1f MiB (blocks of %u KiB)\n", imageMib, kTapeBlock >> 10);
  dd(set, "32k");  // into the page cache
  dd(image, "256k");
  std::vector<double> oursRates, ddRates, tapeRates, ddTapeRates;
  int rc = imageBytes == 0 ? 1 : 0;
  for (int r = 0; rc == 0 && r < kRounds; ++r) {
    const double a = ours(set, 1), b = dd(set, "32k");
    const double c = ours("/dev/nst0", 2), d = dd(image, "256k");
    if (a <= 0 || b <= 0 || c <= 0 || d <= 0) {
      std::printf("round %d: a read failed (file: ours %.3f s, dd %.3f s; tape: ours %.3f s, dd %.3f s)\n", r + 1, a,
                  b, c, d);
      rc = 1;
      break;
    }
    oursRates.push_back(mib / a);
    ddRates.push_back(mib / b);
    tapeRates.push_back(mib / c);
    ddTapeRates.push_back(imageMib / d);
    std::printf("round %d: file: ours %.1f MiB/s, dd %.1f MiB/s; tape: ours %.1f MiB/s, dd %.1f MiB/s\n", r + 1,
                mib / a, mib / b, mib / c, imageMib / d);
  }
  if (rc == 0) {
    const double o = median(oursRates), d = median(ddRates);
    std::printf("median file: ours %.1f MiB/s, dd bs=32k %.1f MiB/s, ratio %.2f (target >= 0.80)\n", o, d, o / d);
    const double t = median(tapeRates), e = median(ddTapeRates);
    std::printf("median tape: ours %.1f MiB/s, dd bs=256k %.1f MiB/s, ratio %.2f (target >= 0.80)\n", t, e, t / e);
  }
  host::setHostRoot("");
  std::filesystem::remove_all(dir);
  return rc;
}
