/*
 * Splits text that arrives in pieces into records with a small state machine. feed() copies runs
 * of plain bytes and acts on separators and quotes; end_field() moves the gathered text into the
 * record, and end_record() hands that to the callback. State stays in members between calls, so a
 * piece may stop anywhere; finish() must follow the last one.
 */
#include "input/csv_reader.h"

#include <algorithm>
#include <utility>

namespace app {

void CsvReader::feed(std::string_view chunk) {
  size_t i = 0;
  while (i < chunk.size()) {
    // May be answered in a later piece: the '\n' of "\r\n" must not count as another line end.
    if (skip_lf_) {
      skip_lf_ = false;
      if (chunk[i] == '\n') {
        ++i;
        continue;
      }
    }
    // Runs of plain bytes are copied at once: fields may be megabytes long.
    if (state_ == State::kQuoted) {
      const size_t quote = std::min(chunk.find('"', i), chunk.size());
      field_.append(chunk.substr(i, quote - i));
      if (quote < chunk.size()) state_ = State::kQuoteInQuoted;
      i = quote + 1;
      continue;
    }
    if (state_ == State::kUnquoted) {
      const size_t stop = std::min(chunk.find_first_of(",\r\n", i), chunk.size());
      field_.append(chunk.substr(i, stop - i));
      i = stop;
      if (i == chunk.size()) break;
    }
    const char c = chunk[i++];
    if (c == ',') {
      record_open_ = true;
      end_field();
    } else if (c == '\n' || c == '\r') {
      skip_lf_ = c == '\r';
      end_record();
    } else if (c == '"' && state_ == State::kFieldStart) {
      record_open_ = true;
      state_ = State::kQuoted;
    } else if (c == '"' && state_ == State::kQuoteInQuoted) {
      field_ += '"';
      state_ = State::kQuoted;
    } else {
      // Text after a closing quote, and quotes inside an unquoted field, are kept.
      record_open_ = true;
      field_ += c;
      state_ = State::kUnquoted;
    }
  }
}

void CsvReader::finish() {
  skip_lf_ = false;
  end_record();
}

void CsvReader::end_field() {
  record_.push_back(std::move(field_));
  field_.clear();
  state_ = State::kFieldStart;
}

void CsvReader::end_record() {
  // Closes the last field even when it is empty: "a," gives "a" and "".
  if (record_open_) {
    end_field();
    on_record_(record_);
  }
  record_.clear();
  field_.clear();
  record_open_ = false;
  state_ = State::kFieldStart;
}

}  // namespace app
