#pragma once

#include <memory>

#include "vorlane/core/bytes.h"

namespace vorlane {

// A sink of bytes. Not thread-safe.
class Write {
 public:
  virtual ~Write() = default;
  virtual Result<void> write(ByteSpan data) = 0;
  virtual Result<void> flush() = 0;

  Result<void> write(std::string_view s) { return write(as_bytes(s)); }
};

// A file being written. `terminate()` finishes it (flush, footer in a managed
// directory, sync on disk); nothing may be written after. A writer dropped without
// terminate() leaves a file that readers must not trust.
class TerminatingWrite : public Write {
 public:
  virtual Result<void> terminate() = 0;
};

using WritePtr = std::unique_ptr<TerminatingWrite>;

// Collects everything in memory; terminate() hands the bytes to an optional callback.
class VecWriter : public TerminatingWrite {
 public:
  VecWriter() = default;
  Result<void> write(ByteSpan data) override {
    put_bytes(bytes_, data);
    return {};
  }
  Result<void> flush() override { return {}; }
  Result<void> terminate() override {
    terminated_ = true;
    return {};
  }
  const Bytes& bytes() const { return bytes_; }
  Bytes take() { return std::move(bytes_); }
  bool terminated() const { return terminated_; }

 private:
  Bytes bytes_;
  bool terminated_ = false;
};

// Counts the bytes that pass through to an inner writer it borrows or owns.
class CountingWriter : public TerminatingWrite {
 public:
  explicit CountingWriter(WritePtr inner) : owned_(std::move(inner)), inner_(owned_.get()) {}
  explicit CountingWriter(TerminatingWrite* inner) : inner_(inner) {}

  Result<void> write(ByteSpan data) override {
    VL_TRY(inner_->write(data));
    written_ += data.size();
    return {};
  }
  Result<void> flush() override { return inner_->flush(); }
  Result<void> terminate() override { return inner_->terminate(); }
  uint64_t written_bytes() const { return written_; }
  TerminatingWrite* inner() { return inner_; }

 private:
  WritePtr owned_;
  TerminatingWrite* inner_;
  uint64_t written_ = 0;
};

}  // namespace vorlane
