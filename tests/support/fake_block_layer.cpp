// The block layer over image files; see fake_block_layer.h.
#include "support/fake_block_layer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace qeltest {
namespace {

// Base 0 lets the prefix choose the radix, so "0x10" is 16, and one suffix letter scales the
// value: "4K" gives 4 << 10 = 4096. An empty string gives 0, which is how a key left out of a
// description line ends up as zero.
uint64_t number(const std::string& s) {
  if (s.empty()) return 0;
  size_t used = 0;
  uint64_t v = std::stoull(s, &used, 0);
  switch (used < s.size() ? s[used] : 0) {
    case 'K': return v << 10;
    case 'M': return v << 20;
    case 'G': return v << 30;
    default: return v;
  }
}

// Empty parts are dropped, so an absent key, read as an empty string, gives an empty list and its
// loop does not run.
std::vector<std::string> split(const std::string& s, char c) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, c))
    if (!part.empty()) out.push_back(part);
  return out;
}

// Two digits make a byte; a single digit left at the end is ignored, so "83a" yields just 0x83.
std::vector<uint8_t> hexBytes(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

// The match must end at a path separator or at the end of the path: "/mnt/a" holds "/mnt/a" and
// "/mnt/a/x" but not "/mnt/ab". The root is handled apart because its own slash is already the
// separator.
bool under(const std::string& path, const std::string& point) {
  if (point == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, point.size(), point) == 0 &&
         (path.size() == point.size() || path[point.size()] == '/');
}

host::VolumeLayout layoutOf(const std::string& s) {
  if (s == "partition") return host::VolumeLayout::partition;
  if (s == "linear") return host::VolumeLayout::linear;
  if (s == "striped") return host::VolumeLayout::striped;
  if (s == "mirror") return host::VolumeLayout::mirror;
  return host::VolumeLayout::other;
}

}  // namespace

// Each line is a kind, a name and then key=value words in whatever order, collected in kv before
// the kind is looked at. Reading kv with [] inserts a missing key as an empty string, so a key
// whose absence matters must be tested with count before it is read that way.
FakeBlockLayer::FakeBlockLayer(const std::string& dir, const std::string& text) : dir_(dir) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, name;
    if (!(words >> kind)) continue;
    words >> name;
    std::map<std::string, std::string> kv;
    std::string w;
    while (words >> w) {
      size_t eq = w.find('=');
      if (eq == std::string::npos) {
        kv[w] = "";
      } else {
        kv[w.substr(0, eq)] = w.substr(eq + 1);
      }
    }
    if (kind == "disk") {
      Disk d;
      d.facts.number = static_cast<uint32_t>(number(name));
      d.size = number(kv["size"]);
      // Without sector= the default of the facts structure stays, whereas converting a missing
      // value would put 0 there.
      if (kv.count("sector")) d.facts.bytesPerSector = static_cast<uint32_t>(number(kv["sector"]));
      std::string style = kv.count("style") ? kv["style"] : "mbr";
      d.facts.partitionStyle = style == "mbr" ? 0 : style == "gpt" ? 1 : 2;
      uint32_t sig = static_cast<uint32_t>(std::stoul(kv.count("sig") ? kv["sig"] : "0", nullptr, 16));
      // The signature is stored low byte first: sig=12345678 becomes the bytes 78 56 34 12.
      for (int i = 0; i < 4; ++i) d.facts.signature[i] = static_cast<uint8_t>(sig >> (8 * i));
      std::vector<uint8_t> g = hexBytes(kv["guid"]);
      for (size_t i = 0; i < 16 && i < g.size(); ++i) d.facts.gptGuid[i] = g[i];
      d.facts.lun = static_cast<uint32_t>(number(kv["lun"]));
      d.product = kv["product"];
      d.serial = kv["serial"];
      d.page83 = hexBytes(kv["page83"]);
      // Opening for writing creates the image or empties an old one, and truncate then extends it
      // to the disk's size, so unwritten parts read as zeros without taking up space.
      std::FILE* f = std::fopen(diskImage(d.facts.number).c_str(), "w");
      EXPECT_NE(f, nullptr);
      if (f == nullptr) continue;
      std::fclose(f);
      EXPECT_EQ(truncate(diskImage(d.facts.number).c_str(), static_cast<off_t>(d.size)), 0);
      disks_[d.facts.number] = d;
    } else if (kind == "volume") {
      Volume v;
      v.facts.device = name;
      v.mount = kv["mount"];
      v.facts.layout = layoutOf(kv["layout"]);
      v.facts.fsType = kv["fs"];
      v.facts.fsUuid = kv["uuid"];
      v.facts.clusterSize = static_cast<uint32_t>(number(kv["cluster"]));
      v.facts.fsSize = number(kv["fssize"]);
      v.facts.stripeBytes = static_cast<uint32_t>(number(kv["stripe"]));
      uint64_t sum = 0;
      for (const std::string& e : split(kv["extents"], ',')) {
        std::vector<std::string> p = split(e, ':');
        EXPECT_EQ(p.size(), 3u) << line;
        if (p.size() != 3) continue;
        // The logical list keeps the order of the data and is what volume reads and writes walk,
        // whatever order is reported.
        v.logical.push_back({static_cast<uint32_t>(number(p[0])), number(p[1]), number(p[2])});
        sum += number(p[2]);
      }
      // Without length= the volume is as long as its extents together.
      v.facts.length = kv.count("length") ? number(kv["length"]) : sum;
      if (kv.count("report")) {
        // With two extents, report=1,0 gives them in reverse in the facts while the logical list
        // stays as it was. An index past the end makes at() throw.
        for (const std::string& i : split(kv["report"], ','))
          v.facts.extents.push_back(v.logical.at(number(i)));
      } else {
        v.facts.extents = v.logical;
      }
      // A volume without cluster= is counted in units of 512 bytes, which also keeps the division
      // below from having a zero divisor. For example, a length of 1M with 4K clusters gives 256
      // entries.
      uint64_t cluster = v.facts.clusterSize != 0 ? v.facts.clusterSize : 512;
      v.used.assign(v.facts.length / cluster, false);
      // Ranges include both ends, so "3-5,9" marks clusters 3, 4, 5 and 9; whatever lies past the
      // volume's last cluster is cut off.
      for (const std::string& r : split(kv["used"], ',')) {
        size_t dash = r.find('-');
        uint64_t a = number(r.substr(0, dash));
        uint64_t b = dash == std::string::npos ? a : number(r.substr(dash + 1));
        for (uint64_t c = a; c <= b && c < v.used.size(); ++c) v.used[c] = true;
      }
      volumes_.push_back(v);
    } else if (kind == "remote") {
      remotes_.push_back(name);
    } else if (kind == "file" || kind == "dir") {
      File f;
      f.isDir = kind == "dir";
      f.size = number(kv["size"]);
      for (const std::string& e : split(kv["runs"], ',')) {
        std::vector<std::string> p = split(e, ':');
        EXPECT_EQ(p.size(), 3u) << line;
        if (p.size() != 3) continue;
        f.runs.push_back({number(p[0]), number(p[1]), number(p[2])});
      }
      files_[name] = f;
    } else if (kind == "fail") {
      // The error code has no key, so the general parsing above has stored it as a key in kv; the
      // line is read again to take its words by position.
      std::string err;
      words.clear();
      std::istringstream again(line);
      std::string k, op;
      again >> k >> op >> err;
      failures_[op] = static_cast<uint32_t>(number(err));
    } else {
      ADD_FAILURE() << "unknown line: " << line;
    }
  }
}

std::string FakeBlockLayer::diskImage(uint32_t n) const {
  return dir_ + "/disk" + std::to_string(n) + ".img";
}

// Zero means that no failure is scripted, so callers can test the result and return it in one
// statement before doing their own work.
uint32_t FakeBlockLayer::failure(const char* op) const {
  auto it = failures_.find(op);
  return it == failures_.end() ? 0 : it->second;
}

void FakeBlockLayer::writeDisk(uint32_t n, uint64_t offset, const std::string& bytes) {
  // Opening for both input and output keeps the existing contents, so only the given bytes change;
  // the image must already exist.
  std::fstream f(diskImage(n), std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.good());
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Walks the extents with pos as the logical start of the current one and cuts the data at their
// borders. With extents 0:1M:64K and 1:0:64K, 8K written at offset 60K puts 4K on disk 0 at 1M+60K
// and the other 4K at the start of disk 1.
void FakeBlockLayer::writeVolume(const std::string& device, uint64_t offset,
                                 const std::string& bytes) {
  const Volume* v = volumeOfDevice(device);
  ASSERT_NE(v, nullptr);
  uint64_t pos = 0;
  size_t done = 0;
  for (const host::DiskExtent& x : v->logical) {
    while (done < bytes.size() && offset + done >= pos && offset + done < pos + x.length) {
      uint64_t in = offset + done - pos;
      size_t n = static_cast<size_t>(std::min<uint64_t>(x.length - in, bytes.size() - done));
      writeDisk(x.diskNumber, x.offset + in, bytes.substr(done, n));
      done += n;
    }
    pos += x.length;
  }
}

const FakeBlockLayer::Volume* FakeBlockLayer::volumeOfDevice(const std::string& device) const {
  for (const Volume& v : volumes_)
    if (v.facts.device == device) return &v;
  return nullptr;
}

// The longest mount point that holds the path wins, so a volume at "/data" is preferred to one at
// "/". On equal length the later entry wins, and a remote mount beats a volume because the remotes
// are compared last.
uint32_t FakeBlockLayer::mountPointOf(const std::string& path, std::string* mountPoint,
                                      bool* remote) {
  if (uint32_t e = failure("mountPointOf")) return e;
  std::string best;
  bool isRemote = false;
  for (const Volume& v : volumes_)
    if (!v.mount.empty() && under(path, v.mount) && v.mount.size() >= best.size()) {
      best = v.mount;
      isRemote = false;
    }
  for (const std::string& r : remotes_)
    if (under(path, r) && r.size() >= best.size()) {
      best = r;
      isRemote = true;
    }
  if (best.empty()) return 3;
  *mountPoint = best;
  *remote = isRemote;
  return 0;
}

uint32_t FakeBlockLayer::volumeAt(const std::string& mountPoint, host::VolumeFacts* out) {
  if (uint32_t e = failure("volumeAt")) return e;
  for (const Volume& v : volumes_)
    if (v.mount == mountPoint) {
      *out = v.facts;
      return 0;
    }
  return 2;
}

// The test for an empty uuid keeps such a request from matching a volume described without uuid=.
uint32_t FakeBlockLayer::volumeByUuid(const std::string& uuid, host::VolumeFacts* out,
                                      std::string* mountPoint) {
  if (uint32_t e = failure("volumeByUuid")) return e;
  for (const Volume& v : volumes_)
    if (!uuid.empty() && v.facts.fsUuid == uuid) {
      *out = v.facts;
      *mountPoint = v.mount;
      return 0;
    }
  return 2;
}

uint32_t FakeBlockLayer::statPath(const std::string& path, bool* isDir, uint64_t* size) {
  auto it = files_.find(path);
  if (it == files_.end()) return 2;
  *isDir = it->second.isDir;
  *size = it->second.size;
  return 0;
}

uint32_t FakeBlockLayer::diskFacts(uint32_t number, host::DiskFacts* out) {
  if (uint32_t e = failure("diskFacts")) return e;
  // A failure scripted for all disks is answered first; the name with the number, such as
  // "diskFacts:1", then affects that disk alone.
  if (uint32_t e = failure(("diskFacts:" + std::to_string(number)).c_str())) return e;
  auto it = disks_.find(number);
  if (it == disks_.end()) return 2;
  *out = it->second.facts;
  return 0;
}

uint32_t FakeBlockLayer::inquiry(uint32_t number, bool evpd, uint8_t page,
                                 std::vector<uint8_t>* data) {
  auto it = disks_.find(number);
  if (it == disks_.end()) return 2;
  const Disk& d = it->second;
  // Standard inquiry data is 36 bytes with the product at offset 16, while a vital product data
  // page starts with a 4-byte header that the page's contents follow.
  data->assign(evpd ? 4 : 36, 0);
  if (!evpd) {
    std::string p = d.product.substr(0, 16);
    // The product field has a fixed width of 16: longer names are cut and shorter ones filled with
    // spaces, so the copy below always has 16 bytes to take.
    p.resize(16, ' ');
    std::memcpy(data->data() + 16, p.data(), 16);
    return 0;
  }
  // The page length is stored high byte first in bytes 2 and 3, so 300 bytes of descriptors give 1
  // and 44.
  if (page == 0x83) {
    (*data)[1] = 0x83;
    (*data)[2] = static_cast<uint8_t>(d.page83.size() >> 8);
    (*data)[3] = static_cast<uint8_t>(d.page83.size());
    data->insert(data->end(), d.page83.begin(), d.page83.end());
    return 0;
  }
  (*data)[1] = 0x80;
  (*data)[3] = static_cast<uint8_t>(d.serial.size());
  data->insert(data->end(), d.serial.begin(), d.serial.end());
  return 0;
}

uint32_t FakeBlockLayer::readDisk(uint32_t number, uint64_t offset, void* buf, size_t length) {
  if (uint32_t e = failure("readDisk")) return e;
  auto it = disks_.find(number);
  if (it == disks_.end()) return 2;
  if (offset + length > it->second.size) return 38;
  std::ifstream f(diskImage(number), std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  f.read(static_cast<char*>(buf), static_cast<std::streamsize>(length));
  // A read that reaches the end of the image early sets the stream's fail bit and is answered like
  // one past the disk's size.
  return f.good() ? 0 : 38;
}

uint32_t FakeBlockLayer::readVolume(const std::string& device, uint64_t offset, void* buf,
                                    size_t length) {
  if (uint32_t e = failure("readVolume")) return e;
  const Volume* v = volumeOfDevice(device);
  if (v == nullptr) return 2;
  if (offset + length > v->facts.length) return 38;
  auto* out = static_cast<char*>(buf);
  uint64_t pos = 0;
  size_t done = 0;
  for (const host::DiskExtent& x : v->logical) {
    while (done < length && offset + done >= pos && offset + done < pos + x.length) {
      uint64_t in = offset + done - pos;
      size_t n = static_cast<size_t>(std::min<uint64_t>(x.length - in, length - done));
      // Going through readDisk means a failure scripted for that operation also reaches volume
      // reads that touch an extent.
      if (uint32_t e = readDisk(x.diskNumber, x.offset + in, out + done, n)) return e;
      done += n;
    }
    pos += x.length;
  }
  // A length= larger than the extents together passes the check at the top but leaves bytes that
  // no extent supplies, which ends here as an error.
  return done == length ? 0 : 38;
}

uint32_t FakeBlockLayer::fileRuns(const std::string& path, std::vector<host::FileRun>* runs,
                                  uint64_t* size) {
  if (uint32_t e = failure("fileRuns")) return e;
  auto it = files_.find(path);
  if (it == files_.end()) return 2;
  *runs = it->second.runs;
  *size = it->second.size;
  return 0;
}

// Bit 0 of the bitmap stands for firstCluster, and bits fill each byte from the lowest up. Asked
// for 10 clusters from 8, it returns 2 bytes with cluster 9 at bit 1 of the first; the total is
// that of the whole volume.
uint32_t FakeBlockLayer::usedClusters(const std::string& device, uint64_t firstCluster,
                                      uint64_t count, std::vector<uint8_t>* bitmap,
                                      uint64_t* totalClusters) {
  if (uint32_t e = failure("usedClusters")) return e;
  const Volume* v = volumeOfDevice(device);
  if (v == nullptr) return 2;
  *totalClusters = v->used.size();
  uint64_t end = std::min<uint64_t>(v->used.size(), firstCluster + count);
  // A start at or past the end gives an empty bitmap and success, as the subtraction would
  // otherwise wrap around.
  uint64_t n = end > firstCluster ? end - firstCluster : 0;
  bitmap->assign((n + 7) / 8, 0);
  for (uint64_t i = 0; i < n; ++i)
    if (v->used[firstCluster + i]) (*bitmap)[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  return 0;
}

uint32_t FakeBlockLayer::setDiskSignature(uint32_t number, const uint8_t signature[4]) {
  if (uint32_t e = failure("setDiskSignature")) return e;
  auto it = disks_.find(number);
  if (it == disks_.end()) return 2;
  // Only disks of style mbr (0) take a signature; the others are refused before either the facts
  // or the image is touched.
  if (it->second.facts.partitionStyle != 0) return 50;
  std::memcpy(it->second.facts.signature, signature, 4);
  // The image is changed along with the facts, so a raw read of the sector agrees with what
  // diskFacts reports.
  writeDisk(number, 440, std::string(reinterpret_cast<const char*>(signature), 4));
  return 0;
}

}  // namespace qeltest
