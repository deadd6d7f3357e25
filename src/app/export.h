#pragma once

#include "app/zip_writer.h"
#include "common/error.h"
#include "db/database.h"

// The export: the whole database as one zip archive, a portable copy of every stored record
// and media file.
//
//   fennrake-export/                          directory
//   fennrake-export/activitypub.jsonlines     deflated: the Mastodon records, one a line
//   fennrake-export/twitter.jsonlines         deflated: the Twitter records, one a line
//   fennrake-export/attachments/              directory
//   fennrake-export/attachments/S/            directory, for S = "mastodon" and "twitter"
//   fennrake-export/attachments/S/N           stored: the media file named N of source S
//
// Each line is a post's stored `source` text followed by "\n". The attachment names N of a
// source follow its records in line order (db/attachment_names.h), each written once.
namespace app {

// Writes the export archive of `database` through `sink` (see zip_writer.h for entry
// times and sizes). A media file a record names but the database lacks is left out with a
// warning ("failed to get attachment <name>: <error>"), as is a name no zip entry may
// carry (an empty, "." or ".." segment, a backslash). Fails when the sink or the zip writer
// fails, or a record cannot be written; the archive is then incomplete. The caller keeps
// the database from changing meanwhile. Lines and media files are streamed: memory holds
// only the attachment names.
Result<void> export_database(const Database& database, ZipSink sink, ZipOptions options = {});

}  // namespace app
