// The real file system with sync made free, for tests that open and close
// databases thousands of times: what they check is the file's content, not
// its durability (the crash tests use the fault-injecting one instead).
#pragma once

#include <memory>
#include <string>

#include "host/file_system.h"

namespace cachetest {

class NoSyncFileSystem : public host::LinuxFileSystem {
 public:
  NoSyncFileSystem() : previous_(&host::fileSystem()) { host::setFileSystem(this); }
  ~NoSyncFileSystem() override { host::setFileSystem(previous_ == this ? nullptr : previous_); }

  uint32_t open(const std::string& path, uint32_t flags, unsigned mode,
                std::unique_ptr<host::File>* out) override {
    std::unique_ptr<host::File> inner;
    uint32_t rc = LinuxFileSystem::open(path, flags, mode, &inner);
    if (rc == 0) out->reset(new File(std::move(inner)));
    return rc;
  }

 private:
  class File : public host::File {
   public:
    explicit File(std::unique_ptr<host::File> inner) : in_(std::move(inner)) {}
    uint32_t read(void* b, size_t n, size_t* got) override { return in_->read(b, n, got); }
    uint32_t write(const void* d, size_t n, size_t* w) override { return in_->write(d, n, w); }
    uint32_t pread(void* b, size_t n, uint64_t o, size_t* got) override { return in_->pread(b, n, o, got); }
    uint32_t pwrite(const void* d, size_t n, uint64_t o, size_t* w) override {
      return in_->pwrite(d, n, o, w);
    }
    uint32_t seek(int64_t o, host::SeekFrom f, uint64_t* p) override { return in_->seek(o, f, p); }
    uint32_t sync() override { return 0; }
    uint32_t truncate(uint64_t size) override { return in_->truncate(size); }
    uint32_t stat(struct stat* st) override { return in_->stat(st); }
    uint32_t lock(host::LockKind k, bool wait) override { return in_->lock(k, wait); }
    uint32_t unlock() override { return in_->unlock(); }
    uint32_t close() override { return in_->close(); }

   private:
    std::unique_ptr<host::File> in_;
  };
  host::FileSystem* previous_;
};

}  // namespace cachetest
