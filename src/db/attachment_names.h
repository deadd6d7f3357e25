#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

// Where a stored record's media went: the names under which the importers stored the files
// a record refers to, worked out again from the record. The export and the links the web
// page makes to a post's media must find the same files the importers wrote, so every such
// name comes from attachment_name.
namespace app {

// The name under which an import of `source` ("twitter" or "mastodon") stored the file
// behind one media URL of a record; Database::get_attachment(source, name) reads it back.
//
// Twitter: "tweet_media/" + `tweet_id` (the record's "id_str") + "-" + the last path
// segment of the URL without its query string or fragment, because the archive keeps the
// video https://video.twimg.com/ext_tw_video/5/pu/vid/1280x720/abc.mp4?tag=12 of tweet 5
// as tweets_media/5-abc.mp4.
// Mastodon: the URL's path from its "media_attachments" segment on, without query string
// or fragment, which is where the archive keeps the file whether the URL is a path
// ("/media_attachments/files/1/x.png", "/system/media_attachments/files/1/x.png") or
// absolute ("https://files.example/acct/media_attachments/files/1/x.png"). A URL without
// that segment gives its text without one leading "/"; no import stores such a name.
// Other sources: the URL's text.
//
// Bad UTF-8 is repaired as the importers repair archive paths, so names stay equal.
std::string attachment_name(std::string_view source, std::string_view url,
                            std::string_view tweet_id = {});

// The attachment names of one stored Twitter record (its `source` text): attachment_name
// of each media URL. The media array is taken from "extended_entities" when that key
// exists, else from "entities"; photos (and media without a text type) give their
// "media_url", videos and animated GIFs the "url" of every variant, other types nothing.
// Fails when the text is not a JSON object, and with "could not list attachments (no
// id_str on post)" when a record with a media array lacks a text "id_str". Names may repeat
// (the variants of one video often share a file name).
Result<std::vector<std::string>> list_twitter_files(std::string_view line);

// The attachment names of one stored Mastodon record: attachment_name of the "url" of
// every element of its "attachment" array that has a text one. Fails when the text is not
// a JSON object.
Result<std::vector<std::string>> list_mastodon_files(std::string_view line);

}  // namespace app
