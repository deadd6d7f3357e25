#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

// Writing the database back out: the stored records and the attachment files they name.
namespace app {

// The attachment names of one stored Twitter record (its `source` text), as the Twitter
// importer named the files: "tweet_media/" + id_str + "-" + the last path part of each
// media URL. The media array is taken from "extended_entities" when that key exists, else
// from "entities"; photos give their "media_url", videos and animated GIFs the "url" of
// every variant. Fails when the text is not a JSON object, and with "could not list
// attachments (no id_str on post)" when a record with media lacks a text "id_str".
Result<std::vector<std::string>> list_twitter_files(std::string_view line);

// The attachment names of one stored Mastodon record: the "url" of every element of its
// "attachment" array, without one leading "/", which is the archive path the Mastodon
// importer stored the file under. Fails when the text is not a JSON object.
Result<std::vector<std::string>> list_mastodon_files(std::string_view line);

}  // namespace app
