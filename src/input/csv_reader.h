#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// A streaming reader of comma-separated records: fields may be quoted with '"' (a doubled
// quote inside stands for one quote, and quoted fields may span lines); records end at
// "\n", "\r\n" or "\r"; empty lines are skipped; records may differ in length; nothing is
// trimmed. Malformed quoting is read leniently, never rejected. Bytes are taken as they
// are: checking the text encoding is the caller's business. Not thread-safe.
class CsvReader {
 public:
  using RecordFn = std::function<void(std::vector<std::string>& record)>;

  // `on_record` receives each complete record; it may move the fields out.
  explicit CsvReader(RecordFn on_record) : on_record_(std::move(on_record)) {}

  // Reads the next piece of the input; any split into pieces gives the same records.
  void feed(std::string_view chunk);
  // Ends the input: a last record without a line end is delivered.
  void finish();

 private:
  enum class State { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted };

  void end_field();
  void end_record();

  RecordFn on_record_;
  State state_ = State::kFieldStart;
  bool skip_lf_ = false;      // the last record ended with '\r'
  bool record_open_ = false;  // some byte of the current record was read
  std::string field_;
  std::vector<std::string> record_;
};

}  // namespace app
