#pragma once

#include <functional>
#include <string_view>

#include "vorlane/core/bytes.h"

#include "common/error.h"
#include "db/new_document.h"

namespace app {

// Where an extractor puts what it finds: one call per post, one per attachment file.
// The database inserter is the real one; tests record the calls.
class PostSink {
 public:
  virtual ~PostSink() = default;
  // Takes one finished post. Never fails towards the extractor: a post the database
  // refuses is the sink's business.
  virtual void add_status(NewDocument document) = 0;
  // Stores one attachment file under `name`, the name the archive gives it. `name` is
  // archive text and must never be used as a file path. `data` is valid for the call.
  virtual Result<void> add_attachment(std::string_view name, vorlane::ByteSpan data) = 0;
  // The bytes of one attachment piece by piece: the next piece, empty at the end. A piece
  // is valid until the next call.
  using PieceReader = std::function<Result<vorlane::ByteSpan>()>;
  // Stores the attachment whose bytes `read` gives, as add_attachment would store them
  // all; meant to never hold them all at once. A read error is returned unchanged and
  // nothing is stored (a file stored before under `name` stays). The default gathers the
  // pieces and calls add_attachment.
  virtual Result<void> add_attachment_from(std::string_view name, const PieceReader& read) {
    vorlane::Bytes data;
    for (;;) {
      APP_TRY_ASSIGN(const vorlane::ByteSpan piece, read());
      if (piece.empty()) break;
      data.insert(data.end(), piece.begin(), piece.end());
    }
    return add_attachment(name, data);
  }
  // Forgets every post taken so far, for an extractor that learnt late that it read posts
  // the archive overrides; the posts it hands over next take their place. Attachment
  // files stay. An error means the posts may still be there: the import must fail.
  virtual Result<void> forget_posts() = 0;
};

}  // namespace app
