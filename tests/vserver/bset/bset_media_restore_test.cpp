// The no-query restore of a set the backup-set writer laid out, read from
// the devices the virtual server knows: a fake tape with and without UHL1
// whose blocks are smaller than the reader first asks for, a tape block
// that cannot be read, a file volume whose read the fault-injecting file
// system fails; and the volume reader's thread, which ends with the
// conversation whether the client signs off or goes away mid-restore.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vs_fixture.h"
#include "host/byte_order.h"
#include "host/tape_device.h"
#include "host/win_error.h"
#include "platform/anchor.h"
#include "platform/thread_manager.h"
#include "platform/thread_manager_list.h"
#include "support/bset/backup_set_writer.h"
#include "support/fake_tape.h"
#include "support/faulty_file_system.h"
#include "support/thread_manager_env.h"
#include "vserver/bset/bset_session_manager.h"
#include "vserver/media/pvr_session.h"

namespace bset_media_test {

using qeltest::BackupSetWriter;
using qeltest::bytes;
using qeltest::zeros;

// GetVolumeInfoResp: version 2, the device class, the volume's name and
// the record settings (big-endian: tape block, file block, tape buffers,
// file buffers), file blocks of 1,024 bytes so that a set is read in
// several.
std::string volumeAnswer(const std::string& name, int deviceClass) {
  const int n = static_cast<int>(name.size());
  const int total = 38 + 16 + n;
  return bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, total >> 8, total & 0xFF, 0x02,
                deviceClass, 0x00, 0x10, 0x00, n, 0x00, 0x00, 0x00, 0x10}) +
         zeros(16) + bytes({0, 0, 0, 0, 0, 0, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}) + name;
}
// ObjectNoQueryRestore of every depth below \d of Q: for NODE1 (ASCII).
std::string request() {
  std::string v = bytes({0, 0, 8, 0xA5, 0, 0, 0x16, 0}) + zeros(97);
  const std::string data = std::string("NODE1") + "Q:" + "\\d\\\x18" + "\x18";
  const int at[][3] = {{13, 0, 5}, {26, 0, 5}, {35, 5, 2}, {39, 7, 4}, {43, 11, 1}};
  for (const auto& d : at) {
    v[d[0]] = 0;
    v[d[0] + 1] = static_cast<char>(d[1]);
    v[d[0] + 2] = 0;
    v[d[0] + 3] = static_cast<char>(d[2]);
  }
  v[12] = 2;
  v[34] = 5;
  v[64] = 1;
  v += data;
  putU32BE(reinterpret_cast<uint8_t*>(v.data()) + 8, static_cast<uint32_t>(v.size()));
  return v;
}
const std::string kEndTxnAnswer = bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00});

// A set of one member whose data is payload, in ASCII names.
std::string setOf(const std::string& payload) {
  BackupSetWriter w;
  BackupSetWriter::SetOptions o;
  o.utf8 = false;
  w.beginSet(o);
  w.addFileSpace(u"Q:");
  w.setFramedBytes(1000);
  w.addMember(u"Q:", u"\\d", u"\\f", 1, "", payload);
  return w.finish();
}

class BsetMediaTest : public qeltest::TcpVsTest {
 protected:
  struct Outcome {
    std::vector<uint32_t> codes;
    std::string data;  // behind the FramedData verbs
    int reason = -1;   // of EndObjectNoQueryRestore
  };
  Outcome restore(const std::string& later) {
    method->peerSend(request() + later);
    uint8_t* v = nullptr;
    EXPECT_EQ(0, s->sessRecvVerb(&v));
    s->holdVerb(v);
    s->clearCurRecvBufferP(v);
    EXPECT_EQ(0, manager.DoObjectNoQueryRestore(s.get()));
    if (uint8_t* held = s->getBufferObject()->data) {
      s->holdVerb(nullptr);
      s->returnSessionBuffer(held);
    }
    delete static_cast<vsOwnedObject*>(s->sessGetPointer(vsAttr::ownedObject));
    s->sessSetPointer(vsAttr::ownedObject, nullptr);
    Outcome o;
    const std::string all = method->peerDrain();
    for (size_t at = 0; at + 4 <= all.size();) {
      const auto* b = reinterpret_cast<const uint8_t*>(all.data() + at);
      const uint32_t n = b[2] == 8 ? getU32BE(b + 8) : getU16BE(b);
      if (n < 4 || at + n > all.size()) break;
      const uint32_t code = b[2] == 8 ? getU32BE(b + 4) : b[2];
      o.codes.push_back(code);
      if (code == 0x200) o.data += all.substr(at + 51, n - 51);
      if (code == 0x1700) o.reason = b[12];
      at += n;
    }
    return o;
  }
  void loadTape(qeltest::FakeTape& tape, const std::string& dev, const std::vector<BackupSetWriter::TapeRecord>& r) {
    for (const auto& x : r) {
      if (x.mark) tape.mark(dev);
      else tape.block(dev, x.bytes);
    }
  }
  BsetSessionManager manager;
};

TEST_F(BsetMediaTest, ATapeWithAndWithoutUhl1WhoseBlocksAreSmallerThanAsked) {
  const std::string payload(5000, 'q');
  const std::string set = setOf(payload);
  const std::string dev = "/dev/nst0";
  for (const bool uhl1 : {false, true}) {
    SCOPED_TRACE(uhl1);
    qeltest::FakeTape tape;
    // Blocks of 1,024 bytes: the reader's first read asks for more.
    loadTape(tape, dev, BackupSetWriter::tapeImage("QEL001", set, 1024, uhl1));
    const Outcome o = restore(volumeAnswer(dev, 2) + kEndTxnAnswer);
    EXPECT_TRUE(o.data == payload) << o.data.size();
    EXPECT_EQ(o.reason, 0);
    const std::vector<size_t> sizes = tape.readSizes();
    ASSERT_GT(sizes.size(), 6u);
    EXPECT_GT(sizes[uhl1 ? 5 : 4], 1024u);  // the first data block's read
    EXPECT_EQ(sizes.back(), 1024u);
  }
  expectPoolWhole();
}

TEST_F(BsetMediaTest, MediaThatFailEndWithReason43) {
  const std::string payload(5000, 'q');
  const std::string set = setOf(payload);
  {
    SCOPED_TRACE("a tape block that cannot be read");
    trace("PVR PSTAPE");
    qeltest::FakeTape tape;
    loadTape(tape, "/dev/nst0", BackupSetWriter::tapeImage("QEL001", set, 1024, false));
    // The labels, the mark, then two data blocks read well.
    tape.failRead(7, host::kErrIoDevice);
    const Outcome o = restore(volumeAnswer("/dev/nst0", 2) + kEndTxnAnswer);
    EXPECT_EQ(o.reason, 43);
    EXPECT_LT(o.data.size(), payload.size());
    EXPECT_NE(traceText().find("psPvrTapeRead(): Read error"), std::string::npos);
  }
  {
    SCOPED_TRACE("a file read the file system fails");
    dir.write("set.vol", set);
    qeltest::FaultyFileSystem faulty;
    faulty.failFrom(qeltest::FsOp::kRead, 2, host::kErrIoDevice, "set.vol");
    const Outcome o = restore(volumeAnswer(dir.file("set.vol"), 1) + kEndTxnAnswer);
    EXPECT_EQ(o.reason, 43);
    EXPECT_LT(o.data.size(), payload.size());
  }
  expectPoolWhole();
}

// The volume reader's threads of the process's thread manager.
int readerThreads() {
  DccAnchor* a = dccAnchorGet();
  auto* m = a != nullptr ? static_cast<thrdMgr*>(a->getData(DCC_ANCHOR_THREAD_MANAGER)) : nullptr;
  const std::string list = thrdMgrListThreads(m);
  int n = 0;
  for (size_t at = list.find("Backup-set volume reader"); at != std::string::npos;
       at = list.find("Backup-set volume reader", at + 1))
    ++n;
  return n;
}

TEST_F(BsetMediaTest, NoReaderThreadIsLeftAfterSignOffOrAClientThatGoesAway) {
  qeltest::ThreadManagerEnv threads;
  ASSERT_TRUE(threads.ok());
  const std::string identify = bytes({0x00, 0x04, 0x1D, 0xA5});
  // SignOn of NODE1 (platform Linux), SignOnEnhanced of user NODE1.
  const std::string signOn = bytes({0x00, 52, 0x1A, 0xA5, 0x04, 0x00, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00, 0x05,
                                    0x00, 5, 0x00, 10, 0x00, 0x00, 0x00, 0x00, 10, 0x00, 0x00, 0x2A, 0x3F}) +
                             zeros(16) + "Linux" + "NODE1";
  const std::string signOnEnhanced = bytes({0x00, 38, 0x1B, 0xA5, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 5, 0x00, 0x00, 0x00,
                                            0x00}) +
                                     zeros(8) + "NODE1";
  const std::string signOff = bytes({0x00, 0x04, 0x14, 0xA5});
  // A set large enough that the reader is still reading when the client
  // goes: its blocks do not all fit the reader's pool.
  dir.write("set.vol", setOf(std::string(400000, 'z')));
  const std::string volume = volumeAnswer(dir.file("set.vol"), 1);
  {
    SCOPED_TRACE("SignOff");
    // The connection's media session mounted: its reader runs (waiting
    // for free blocks, the volume larger than they are).
    method->peerSend(volume);
    DccPvrSession* media = nullptr;
    ASSERT_EQ(0, manager.vsOpenMedia(s.get(), &media));
    EXPECT_EQ(readerThreads(), 1);
    method->peerDrain();
    method->peerSend(identify + signOn + signOnEnhanced + signOff);
    EXPECT_EQ(0, manager.vsSessionManager(s.get()));
    method->peerDrain();
    EXPECT_EQ(s->sessGetPointer(vsAttr::ownedObject), nullptr);
    EXPECT_EQ(readerThreads(), 0);
  }
  {
    SCOPED_TRACE("the client goes away in the middle of the restore");
    method->peerSend(identify + signOn + signOnEnhanced + request() + volume);
    method->closePeer();
    EXPECT_NE(0, manager.vsSessionManager(s.get()));
    EXPECT_EQ(s->sessGetPointer(vsAttr::ownedObject), nullptr);
    EXPECT_EQ(readerThreads(), 0);
  }
}

}  // namespace bset_media_test
