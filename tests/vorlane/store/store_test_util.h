#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vorlane/core/bytes.h"
#include "vorlane/core/write.h"

namespace vorlane::testing_store {

// A file in memory that outlives the writer writing it: the store writer owns its
// WritePtr (and with a compressor thread drops it on that thread), so tests look at the
// bytes through this shared record.
struct SharedFile {
  Bytes bytes;
  bool terminated = false;
  size_t writes = 0;
  std::thread::id writer_thread;
  // Called before each write with its index; a non-ok result fails that write.
  std::function<Result<void>(size_t)> before_write;

  FileSlice slice() const { return OwnedBytes::from_vector(bytes); }
};

class SharedFileWriter : public TerminatingWrite {
 public:
  explicit SharedFileWriter(std::shared_ptr<SharedFile> file) : file_(std::move(file)) {}
  Result<void> write(ByteSpan data) override {
    file_->writer_thread = std::this_thread::get_id();
    if (file_->before_write) VL_TRY(file_->before_write(file_->writes));
    ++file_->writes;
    put_bytes(file_->bytes, data);
    return {};
  }
  Result<void> flush() override { return {}; }
  Result<void> terminate() override {
    file_->terminated = true;
    return {};
  }

 private:
  std::shared_ptr<SharedFile> file_;
};

inline WritePtr writer_for(const std::shared_ptr<SharedFile>& file) {
  return std::make_unique<SharedFileWriter>(file);
}

// `count` documents of random bytes with lengths in [min_len, max_len], the same for the
// same seed. Text-like bytes so that LZ4 finds something to compress.
inline std::vector<Bytes> random_docs(size_t count, size_t min_len, size_t max_len,
                                      uint32_t seed = 42) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> len(min_len, max_len);
  std::uniform_int_distribution<int> letter(0, 11);
  std::vector<Bytes> docs(count);
  for (Bytes& doc : docs) {
    doc.resize(len(rng));
    for (uint8_t& b : doc)
      b = uint8_t("abcdefgh \n{}"[letter(rng)]);
  }
  return docs;
}

}  // namespace vorlane::testing_store
