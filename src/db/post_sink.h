#pragma once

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
  // Forgets every post taken so far, for an extractor that learnt late that it read posts
  // the archive overrides; the posts it hands over next take their place. Attachment
  // files stay. An error means the posts may still be there: the import must fail.
  virtual Result<void> forget_posts() = 0;
};

}  // namespace app
